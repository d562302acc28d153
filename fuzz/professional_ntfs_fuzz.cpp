// The formatted-volume NTFS engine over a damaged source: the input is the
// source image. Every sector that begins an MFT record is handed over as the
// deep scan does, every 1 KiB window once more whatever it holds; then the
// queued folders are written, the tree is listed and the small files are read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/professional_ntfs_recovery.h"
#include "results/scan_history.h"

namespace {

// The sector step at which the input is scanned for records, and the unit of the sector numbers
// handed to the engine.
constexpr uint32_t kSector = 512;
constexpr const char* kLogName = "Pro_Ntfs_0_2026121112 0";

const std::string& Folder() {
  // Built once per process. The environment variable is set before ResetForTests and GetScanFolder
  // run, so both see it. The process id in the folder name keeps parallel fuzzing processes apart.
  static const std::string folder = [] {
    std::string root = std::filesystem::temp_directory_path() / ("selvane-fuzz-pntfs-" + std::to_string(::getpid()));
    ::setenv("SELVANE_DATA_DIR", root.c_str(), 1);
    selvane::CScanHistory::ResetForTests();
    std::string scanFolder = selvane::CScanHistory::Instance().GetScanFolder();
    std::filesystem::create_directories(scanFolder);
    return scanFolder;
  }();
  return folder;
}

void List(selvane::CProfessionalNtfsRecovery& engine, const selvane::ScanLogRecord* folder, uint32_t depth,
          int& budget) {
  // QueryFolder with a null folder at depth 0 lists the top level.
  std::vector<selvane::ScanLogRecord> children;
  engine.QueryFolder(folder, depth, children);
  for (const auto& child : children) {
    // The budget is shared by the whole recursion, so at most 200 children are visited in all (the
    // budget at 278 starts at 200). Once it goes negative, each level returns in turn.
    if (--budget < 0) return;
    std::string path;
    engine.QueryFolderPath(child, path);
    // A folder is descended into, not read as a file.
    if (child.IsFolderRecord()) {
      List(engine, &child, depth + 1, budget);
      continue;
    }
    std::vector<selvane::MftRun> runs;
    engine.GetMftRunsAt(child.LocationSector, runs);
    uint64_t start = 0;
    engine.DataStartSector(child, start);
    // Items over 1 MiB (1u << 20 = 1048576 bytes) are only located, never read.
    if (child.FileSize > (1u << 20)) continue;
    std::string temp;
    std::vector<uint8_t> buffer(65536);
    uint32_t size = 0;
    engine.ReadItemData(child, temp, buffer, size, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = Folder();
  const std::string image = folder + "source.img";
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Removes the main, "_Relation" and "_DirInfo" files left under the same name by an earlier
  // input.
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) std::filesystem::remove(folder + kLogName + suffix);

  selvane::CProfessionalNtfsRecovery engine;
  engine.SetScanFolder(folder);
  // Nothing is scanned when the image cannot be opened or the log cannot be started.
  if (engine.OpenImage(image, 1) != selvane::kSuccess || engine.StartLog(kLogName) != selvane::kSuccess) return 0;
  const std::span<const uint8_t> source(data, size);
  // Steps through whole 512-byte sectors only; a short tail after the last full sector is never a
  // starting point.
  for (size_t at = 0; at + kSector <= size; at += kSector) {
    const uint32_t recordSize =
        selvane::CProfessionalNtfsRecovery::FoundRecordSize(source.subspan(at, kSector), kSector);
    // A record of the size FoundRecordSize reports is handed over only when all of it lies inside
    // the input.
    if (recordSize != 0 && at + recordSize <= size)
      engine.ProcessFoundRecord(source.subspan(at, recordSize), at / kSector, 0, 0);
    // Every sector also gets a window of up to 1 KiB, whatever it holds. For example, with 1300
    // bytes, the sector at 512 gets min(1024, 788) = 788 bytes.
    engine.ProcessFoundRecord(source.subspan(at, std::min<size_t>(1024, size - at)), at / kSector, 0, 0);
  }
  // Queued folders are written before the tree is listed, so the listing sees them.
  engine.ProcessPendingFolders();
  int budget = 200;
  List(engine, nullptr, 0, budget);
  return 0;
}
