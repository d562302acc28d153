// The fast NTFS engine over the input as a volume image: the boot sector, the
// MFT's own runs and attribute list, the scan with its folder chains, then the
// queries, copying found items out, and the free-cluster walk over $Bitmap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fast_ntfs_recovery.h"
#include "engine_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string image = (selvane::fuzz::Scratch() / "volume.img").string();
  if (!selvane::fuzz::WriteImage(image, data, size)) return 0;
  selvane::fuzz::RunFastEngine<selvane::CFastNtfsRecovery>(image, ".other|*.txt|*.jpg");
  return 0;
}
