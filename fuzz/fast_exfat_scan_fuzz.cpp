// The fast exFAT engine over the input as a volume image of 512-byte sectors:
// the boot region (its checksum sector is written here, so that mutated fields
// reach the engine), the FAT, the bitmap and the directory walk, then the
// queries, copying found items out, and the free-cluster walk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/exfat_boot_sector.h"
#include "engine/fast_exfat_recovery.h"
#include "engine_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> volume(data, data + size);
  if (volume.size() >= 12 * 512) {
    const uint32_t sum = selvane::ExFatBootChecksum(volume, 512);
    for (size_t at = 11 * 512; at < 12 * 512; at += 4)
      for (size_t i = 0; i < 4; ++i) volume[at + i] = static_cast<uint8_t>(sum >> (8 * i));
  }
  const std::string image = (selvane::fuzz::Scratch() / "volume.img").string();
  if (!selvane::fuzz::WriteImage(image, volume.data(), volume.size())) return 0;
  selvane::fuzz::RunFastEngine<selvane::CFastExFatRecovery>(image, ".other|*.txt|*.bin|*.png");
  return 0;
}
