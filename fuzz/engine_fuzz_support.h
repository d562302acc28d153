// Shared by the fuzz targets that run a whole engine over the input written
// out as an image file: a scratch folder (also the data folder, so scan logs
// land there), the image writer, the queries and copies every engine target
// makes after its scan, and the whole run of a fast engine.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/recovery_parse.h"
#include "platform/file_handle.h"
#include "results/scan_history.h"

namespace selvane::fuzz {

// A folder made once per process and set as SELVANE_DATA_DIR.
inline const std::filesystem::path& Scratch() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "selvane-fuzz-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (!made) std::abort();
    ::setenv("SELVANE_DATA_DIR", made, 1);
    return std::filesystem::path(made);
  }();
  return path;
}

// Writes the bytes to `image` (replacing it); false when the file cannot be made.
inline bool WriteImage(const std::string& image, const uint8_t* data, size_t size) {
  FileHandle file;
  if (OpenFile(image, OpenMode::CreateAlways, file) != kSuccess) return false;
  WriteAll(file, data, size);
  return true;
}

// Queries the category `filter` and the root folder, then resolves the path of
// and copies out the first four of what they return (files of 1 MiB at most)
// into the scratch folder's "out".
inline void QueryAndRecover(IFileRecoveryParse& engine, const std::string& filter) {
  std::vector<ScanLogRecord> found;
  engine.QueryCategory(filter, found);
  std::vector<ScanLogRecord> root;
  engine.QueryFolder(nullptr, 0, root);
  found.insert(found.end(), root.begin(), root.end());
  size_t recovered = 0;
  for (const ScanLogRecord& record : found) {
    if (recovered++ == 4) break;
    if (!record.IsFolderRecord() && record.FileSize > (1u << 20)) continue;
    std::string path;
    engine.QueryFolderPath(record, path);
    engine.RecoverItem(record, (Scratch() / "out" / "item").string(), 0);
  }
}

// Loads the allocation bitmap and walks up to 64 free runs from its start.
inline void WalkFreeRuns(IFileRecoveryParse& engine) {
  if (engine.LoadAllocationBitmap() != kSuccess) return;
  uint64_t sector = 0, count = 0;
  for (int runs = 0; runs < 64; ++runs) {
    engine.FindFreeRun(sector, count);
    if (count == 0) break;
    sector += count;
  }
}

// A fast engine over the image as a new scan: scan, queries and copies, free
// runs; then the copies and the scan's logs are removed.
template <class Engine>
void RunFastEngine(const std::string& image, const std::string& filter) {
  {
    CScanHistory::Instance().BeginNewScan();
    Engine engine;
    engine.SetScanFolder(CScanHistory::Instance().GetScanFolder());
    if (engine.OpenImage(image, 1001) == kSuccess) {
      engine.Scan("");
      QueryAndRecover(engine, filter);
      WalkFreeRuns(engine);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(Scratch() / "out", ec);
  std::filesystem::remove_all(Scratch() / "ScanLog", ec);
}

}  // namespace selvane::fuzz
