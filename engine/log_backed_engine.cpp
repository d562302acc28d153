/*
 * Shared base of the engines that keep their findings in a scan log. It owns the log, the progress
 * callbacks and the rules for which folders may be queried. Listing and counting flush the log and
 * then read it under a key built from depth and item id. Recovery and preview go through
 * CheckRecord and the engine's CopyFileData, wrapped by CopyOf.
 */
#include "engine/log_backed_engine.h"

#include <algorithm>

#include "engine/folder_recovery.h"
#include "engine/preview_target.h"

namespace selvane {

CLogBackedEngine::~CLogBackedEngine() { CloseLog(); }

void CLogBackedEngine::CloseLog() {
  if (log_) log_->CloseLog();
  // Closing first lets the log finish its files; after the reset, log_ is null and every query
  // answers as if there were no log.
  log_.reset();
}

ResultCode CLogBackedEngine::StartScanLog(const std::string& name) {
  AdoptLog(std::make_unique<CScanLog>());
  const ResultCode rc = log_->OpenLog(scanFolder_, name);
  // On failure no log is kept, so a failed start shows as no log.
  if (rc != kSuccess) CloseLog();
  return rc;
}

void CLogBackedEngine::AdoptLog(std::unique_ptr<CScanLog> log) {
  CloseLog();
  log_ = std::move(log);
  // A new log inherits any search progress set before it existed.
  if (log_) log_->SetQueryProgress(searchProgress_);
}

ResultCode CLogBackedEngine::OpenNewLog(const std::string& name) {
  AdoptLog(std::make_unique<CScanLog>());
  // Without a scan folder there is nowhere to write, and nothing to remove.
  if (scanFolder_.empty()) return kInvalidParameter;
  // Old files of the same name are removed, so the log starts empty.
  RemoveLogFiles(scanFolder_, name);
  return log_->OpenLog(scanFolder_, name);
}

ResultCode CLogBackedEngine::SetCallbacks(ProgressCallback progress, FileProgressCallback fileProgress,
                                          int32_t scale) {
  progress_ = std::move(progress);
  fileProgress_ = std::move(fileProgress);
  scale_ = scale;
  return kSuccess;
}

int32_t CLogBackedEngine::ReportScan(int32_t percent, int32_t secondsLeft) const {
  return progress_ ? progress_(percent, scale_, secondsLeft, 0, 0, 0) : 0;
}

int32_t CLogBackedEngine::ReportWalkStep(int32_t step) const {
  // Maps a walk step to a percentage. Example: on scale 100, step 5 reports 6% with 95 seconds
  // left, and step 90 is held at 79% and 11 seconds. On scale 9, step 5 reports 25 with no time.
  // Other scales report nothing.
  if (scale_ == 100) return ReportScan(std::min(1 + step, 79), std::max(100 - step, 11));
  if (scale_ == 9) return ReportScan(std::min(20 + step, 79), -1);
  return 0;
}

ResultCode CLogBackedEngine::SetSearchProgress(SearchProgressCallback callback) {
  searchProgress_ = std::move(callback);
  if (!log_) return rules_.searchNeedsLog ? kInvalidParameter : kSuccess;
  log_->SetQueryProgress(searchProgress_);
  return kSuccess;
}

FolderKey CLogBackedEngine::QueryKey(const ScanLogRecord* folder, uint32_t depth) const {
  // A null folder or an item id of 0 means the root.
  return MakeFolderKey(depth, folder && folder->ItemId != 0 ? folder->ItemId : RootFolderId());
}

FolderKey CLogBackedEngine::ContentsKey(const ScanLogRecord& folder, uint32_t depth) const {
  return QueryKey(&folder, depth);
}

ResultCode CLogBackedEngine::CheckQuery(const ScanLogRecord* folder, uint32_t depth, bool& listed) const {
  listed = false;
  // Root-only engines list just the root at depth 0; any other query succeeds with nothing listed.
  if (rules_.rootOnly) {
    listed = log_ && !folder && depth == 0;
    return kSuccess;
  }
  // A null folder stands for the root, which only exists at depth 0.
  if (!folder && depth != 0) return kInvalidParameter;
  // A file record has no contents.
  listed = log_ && (!folder || folder->IsFolderRecord());
  return kSuccess;
}

ResultCode CLogBackedEngine::QueryFolder(const ScanLogRecord* folder, uint32_t depth,
                                         std::vector<ScanLogRecord>& out) {
  bool listed = false;
  if (const ResultCode rc = CheckQuery(folder, depth, listed); rc != kSuccess || !listed) return rc;
  // Buffered records are written first so the listing includes them.
  log_->FlushLog();
  return log_->ListFolder(QueryKey(folder, depth), out);
}

ResultCode CLogBackedEngine::QueryFileCount(const ScanLogRecord* folder, uint32_t depth, uint32_t& count) {
  count = 0;
  bool listed = false;
  if (const ResultCode rc = CheckQuery(folder, depth, listed); rc != kSuccess || !listed) return rc;
  log_->FlushLog();
  return log_->CountFilesBelow(QueryKey(folder, depth), count);
}

uint64_t CLogBackedEngine::GetRecordCount() { return log_ ? log_->RecordCount() : 0; }

ResultCode CLogBackedEngine::QueryFolderPath(const ScanLogRecord& record, std::string& path) {
  path.clear();
  return log_ ? log_->GetFolderPath(record, path) : kInvalidParameter;
}

ResultCode CLogBackedEngine::QueryCategory(const std::string& filter, std::vector<ScanLogRecord>& out) {
  return log_ ? log_->ListCategory(filter, out) : kSuccess;
}

FileDataCopy CLogBackedEngine::CopyOf(const ScanLogRecord& record) {
  // The copy refers to `record` and to this engine, so it must be used while both exist.
  return [this, &record](uint64_t maxBytes, const DataSink& sink, const CopyProgress& progress, bool& stopped) {
    return CopyFileData(record, maxBytes, sink, progress, stopped);
  };
}

ResultCode CLogBackedEngine::RecoverFile(const ScanLogRecord& file, const std::string& path, bool& stopped) {
  stopped = false;
  if (const ResultCode refused = CheckRecord(file); refused != kSuccess) {
    // A refused file still gets its one final report, carrying the refusal.
    if (fileProgress_) fileProgress_(100, 100, refused, path);
    return refused;
  }
  return WriteFoundFile(file, path, CopyOf(file), fileProgress_, stopped);
}

ResultCode CLogBackedEngine::RecoverItem(const ScanLogRecord& record, const std::string& destination,
                                         int32_t /*rootSeparators*/) {
  bool stopped = false;
  if (!record.IsFolderRecord()) return RecoverFile(record, destination, stopped);
  // A refused folder returns without a progress report.
  if (const ResultCode refused = CheckRecord(record); refused != kSuccess) return refused;
  if (!log_) return kInvalidParameter;
  return RecoverFolderTree(*log_, record, destination,
                           {[this](const ScanLogRecord& folder, uint32_t depth) { return ContentsKey(folder, depth); },
                            [this](const ScanLogRecord& file, const std::string& path, bool& fileStopped) {
                              return RecoverFile(file, path, fileStopped);
                            }});
}

ResultCode CLogBackedEngine::ReadItemData(const ScanLogRecord& record, std::string& tempPath,
                                          std::span<uint8_t> buffer, uint32_t& size, ReadProgressCallback progress) {
  ResultCode refused = CheckRecord(record);
  // Folders have no data to preview, so they are passed on as refused.
  if (refused == kSuccess && record.IsFolderRecord()) refused = kInvalidParameter;
  return ReadForPreview(record, tempPath, buffer, size, progress, refused, CopyOf(record));
}

}  // namespace selvane
