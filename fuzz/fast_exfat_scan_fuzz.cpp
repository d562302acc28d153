// The fast exFAT engine over the input as a volume image of 512-byte sectors:
// the boot region (its checksum sector is written here, so that mutated fields
// reach the engine), the FAT, the bitmap and the directory walk, then the
// queries, copying found items out, and the free-cluster walk.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/exfat_boot_sector.h"
#include "engine/fast_exfat_recovery.h"
#include "platform/file_handle.h"
#include "results/scan_history.h"

namespace {

const std::filesystem::path& Scratch() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "selvane-fuzz-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    ::setenv("SELVANE_DATA_DIR", made, 1);
    return std::filesystem::path(made);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& scratch = Scratch();
  std::vector<uint8_t> volume(data, data + size);
  if (volume.size() >= 12 * 512) {
    const uint32_t sum = selvane::ExFatBootChecksum(volume, 512);
    for (size_t at = 11 * 512; at < 12 * 512; at += 4)
      for (size_t i = 0; i < 4; ++i) volume[at + i] = static_cast<uint8_t>(sum >> (8 * i));
  }
  const std::string image = (scratch / "volume.img").string();
  {
    selvane::FileHandle file;
    if (selvane::OpenFile(image, selvane::OpenMode::CreateAlways, file) != selvane::kSuccess) return 0;
    selvane::WriteAll(file, volume.data(), volume.size());
  }
  {
    selvane::CScanHistory::Instance().BeginNewScan();
    selvane::CFastExFatRecovery engine;
    if (engine.OpenImage(image, 1001) != selvane::kSuccess) return 0;
    engine.Scan("");
    std::vector<selvane::ScanLogRecord> found;
    engine.QueryCategory(".other|*.txt|*.bin|*.png", found);
    std::vector<selvane::ScanLogRecord> root;
    engine.QueryFolder(nullptr, 0, root);
    found.insert(found.end(), root.begin(), root.end());
    size_t recovered = 0;
    for (const selvane::ScanLogRecord& record : found) {
      if (recovered++ == 4) break;
      if (!record.IsFolderRecord() && record.FileSize > (1u << 20)) continue;
      std::string path;
      engine.QueryFolderPath(record, path);
      engine.RecoverItem(record, (scratch / "out" / "item").string(), 0);
    }
    if (engine.LoadAllocationBitmap() == selvane::kSuccess) {
      uint64_t sector = 0, count = 0;
      for (int runs = 0; runs < 64; ++runs) {
        engine.FindFreeRun(sector, count);
        if (count == 0) break;
        sector += count;
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch / "out", ec);
  std::filesystem::remove_all(scratch / "ScanLog", ec);
  return 0;
}
