/*
 * Reads the directory tree breadth-first from the root and logs what it finds. Scan either reopens
 * an existing log or opens a new one and calls WalkTree. WalkTree starts a queue with the root
 * folder and hands each queued directory to the engine's ReadDirectory hook. Folders passed to
 * MarkFoldersToLog are kept in first-marked order and written in one pass after the walk ends.
 */
#include "engine/fast_tree_engine.h"

#include <chrono>
#include <memory>

#include "results/scan_log.h"

namespace selvane {
namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(5000);

}  // namespace

ResultCode CFastTreeEngine::Scan(const std::string& logName) {
  if (!IsOpen()) return NotOpenReason();
  // A non-empty name reopens that log and skips the walk.
  if (!logName.empty()) {
    AdoptLog(std::make_unique<CScanLog>());
    return log_->OpenLog(scanFolder_, logName);
  }
  const ResultCode rc = OpenNewLog(MakeLogName(kFastLogPrefix, static_cast<int64_t>(source_.start)));
  if (rc != kSuccess) return rc;
  return WalkTree();
}

ResultCode CFastTreeEngine::ReadVolumeSectors(uint64_t relativeSector, uint32_t count, uint8_t* buffer,
                                              uint32_t& sectorsRead) const {
  return ReadSectors(static_cast<int32_t>(count), source_.device, buffer, AbsoluteSector(relativeSector),
                     volume_.bytesPerSector, sectorsRead);
}

ResultCode CFastTreeEngine::WalkTree() {
  foldersToLog_.clear();
  foldersToLogSet_.clear();
  directoryQueue_.clear();
  readClusters_.clear();
  StartWalk();
  int32_t step = 0;

  ResultCode stopped = ReportScan(1, -1);
  directoryQueue_.push_back(RootFolderId());
  auto lastReport = std::chrono::steady_clock::now();
  while (stopped == kSuccess && !directoryQueue_.empty()) {
    const uint32_t directory = directoryQueue_.front();
    directoryQueue_.pop_front();
    // A directory already in readClusters_ is not read again.
    if (!readClusters_.contains(directory)) ReadDirectory(directory);

    const auto now = std::chrono::steady_clock::now();
    // Progress is reported at most once every five seconds; any non-success report result ends the
    // loop.
    if (now - lastReport < kReportInterval) continue;
    lastReport = now;
    stopped = ReportWalkStep(++step);
  }
  // The walk reports 80 percent when it ends, and the final 100 is reported only after the folders
  // are written.
  if (stopped == kSuccess) stopped = ReportScan(80, 10);
  // A stopped scan still writes the folders of the files it logged, so that
  // what it found can be browsed.
  WriteFolderRecords();
  log_->FlushLog();
  if (stopped != kSuccess) return stopped;
  return ReportScan(100, 0);
}

void CFastTreeEngine::MarkFoldersToLog(uint32_t directory) {
  // Each step climbs one folder; a folder listed before ends the climb (it and
  // its ancestors are listed already), so a loop of parents ends too.
  for (uint32_t cluster = directory; cluster != RootFolderId();) {
    if (!foldersToLogSet_.insert(cluster).second) return;
    foldersToLog_.push_back(cluster);
    const TreeFolder* folder = WalkedFolder(cluster);
    if (!folder) return;
    cluster = folder->parent;
  }
}

void CFastTreeEngine::WriteFolderRecords() {
  for (uint32_t cluster : foldersToLog_) {
    const TreeFolder* folder = WalkedFolder(cluster);
    if (!folder) continue;
    ScanLogRecord& r = log_->NewRecord();
    r = folder->record;
    r.RecordNumber = log_->RecordCount();
    const std::string name(r.NameView());
    // The folder is linked under the key of its parent's contents, one level shallower: a folder
    // at depth 2 under parent P goes under key (1, P).
    log_->LinkRecord(MakeFolderKey(folder->depth - 1, folder->parent), r.RecordNumber, r.ItemId, name.c_str());
  }
}

}  // namespace selvane
