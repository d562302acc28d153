// A scan log read back from damaged files: the input is split into the main
// file, "_Relation" and "_DirInfo"; the log is reopened and every query runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "results/scan_history.h"
#include "results/scan_log.h"

namespace {

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

const std::string& Folder() {
  static const std::string folder = [] {
    std::string root = std::filesystem::temp_directory_path() / ("selvane-fuzz-" + std::to_string(::getpid()));
    ::setenv("SELVANE_DATA_DIR", root.c_str(), 1);
    selvane::CScanHistory::ResetForTests();
    std::string scanFolder = selvane::CScanHistory::Instance().GetScanFolder();
    std::filesystem::create_directories(scanFolder);
    return scanFolder;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Needs the four header bytes, and keeps size - 4 below from wrapping.
  if (size < 4) return 0;
  const std::string& folder = Folder();
  // Bytes 0-1 and 2-3 are little-endian lengths of "_Relation" and "_DirInfo". Each is clamped to
  // what is left, so the three parts always fit. Example: 100 bytes with lengths 16 and 65535 give
  // relation 16, dirInfo 80 and main 0.
  size_t relationSize = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
  size_t dirInfoSize = std::min<size_t>(data[2] | (data[3] << 8), size - 4 - relationSize);
  // The input holds, in order: header, relation, dirInfo, then the main file as the remainder.
  const uint8_t* relation = data + 4;
  const uint8_t* dirInfo = relation + relationSize;
  const uint8_t* main = dirInfo + dirInfoSize;
  size_t mainSize = size - 4 - relationSize - dirInfoSize;
  const std::string name = "Fast_0_2026121112 0";
  Write(folder + name, main, mainSize);
  Write(folder + name + "_Relation", relation, relationSize);
  Write(folder + name + "_DirInfo", dirInfo, dirInfoSize);

  selvane::CScanLog log;
  // When the damaged files are refused at opening, no query runs.
  if (log.OpenLog(folder, name) != selvane::kSuccess) return 0;
  std::vector<selvane::ScanLogRecord> records;
  log.ListFolder(0, records);
  uint32_t count = 0;
  log.CountFilesBelow(0, count);
  // Each key of the relation map is queried as a folder, so every id the damaged relation file
  // names is listed and counted.
  for (const auto& [key, list] : log.Relation()) {
    log.ListFolder(key, records);
    log.CountFilesBelow(key, count);
  }
  for (const auto& record : records) {
    std::string path;
    log.GetFolderPath(record, path);
    selvane::ScanLogRecord folderRecord;
    log.FindFolderRecord(record.ItemId, folderRecord);
  }
  // Cleared so the category listing starts from no records.
  records.clear();
  log.ListCategory("*.jpg|*.doc|.other", records);
  log.CloseLog();
  return 0;
}
