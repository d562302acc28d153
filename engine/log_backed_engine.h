// The part of every engine that answers from its scan log: the folder, count,
// path and category queries, recovering a file or a folder tree, and the
// preview. An engine derived from it keeps only how it scans (filling log_)
// and how it copies one found file's bytes into a sink (CopyFileData).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_data_copy.h"
#include "engine/recovery_parse.h"
#include "results/scan_log.h"

namespace selvane {

// Where engines differ in answering from their log.
struct LogQueryRules {
  // SetSearchProgress answers 87 while there is no log (the deep scan's
  // engines) instead of 0.
  bool searchNeedsLog = false;
  // Every record lies in the root (carving): the root alone is listed, and a
  // root query with another depth finds nothing instead of being refused.
  bool rootOnly = false;
};

class CLogBackedEngine : public IFileRecoveryParse {
 public:
  ~CLogBackedEngine() override;

  ResultCode SetCallbacks(ProgressCallback progress, FileProgressCallback fileProgress, int32_t scale) override;
  void SetScanFolder(const std::string& folder) override { scanFolder_ = folder; }
  ResultCode SetSearchProgress(SearchProgressCallback callback) override;
  // Records filed under the folder's key (its ItemId, or RootFolderId for the
  // root and for a record without one); a file record has no contents.
  ResultCode QueryFolder(const ScanLogRecord* folder, uint32_t depth, std::vector<ScanLogRecord>& out) override;
  ResultCode QueryFileCount(const ScanLogRecord* folder, uint32_t depth, uint32_t& count) override;
  uint64_t GetRecordCount() override;
  // Without a log no record is known: "" would claim the item lies in the root (87).
  ResultCode QueryFolderPath(const ScanLogRecord& record, std::string& path) override;
  ResultCode QueryCategory(const std::string& filter, std::vector<ScanLogRecord>& out) override;
  // A file through WriteFoundFile, a folder through RecoverFolderTree; a
  // record CheckRecord refuses is reported (for a file) and returned.
  ResultCode RecoverItem(const ScanLogRecord& record, const std::string& destination, int32_t rootSeparators) override;
  // ReadForPreview around CopyFileData; a folder has no data to preview (87).
  ResultCode ReadItemData(const ScanLogRecord& record, std::string& tempPath, std::span<uint8_t> buffer,
                          uint32_t& size, ReadProgressCallback progress) override;
  // Without an allocation map every sector counts as unknown: nothing to skip.
  ResultCode FindFreeRun(uint64_t&, uint64_t&) override { return kSuccess; }
  ResultCode LoadAllocationBitmap() override { return kSuccess; }

  // The engine's log (none before a scan or a reopened log).
  CScanLog* Log() { return log_.get(); }

 protected:
  explicit CLogBackedEngine(LogQueryRules rules = {}) : rules_(rules) {}
  CLogBackedEngine(const CLogBackedEngine&) = delete;
  CLogBackedEngine& operator=(const CLogBackedEngine&) = delete;

  // Copies at most maxBytes of a found file's data, in order, into `sink`,
  // reporting through `progress`; sets `stopped` when an answer ended it.
  virtual ResultCode CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                                  const CopyProgress& progress, bool& stopped) = 0;
  // Why this engine cannot read `record` (0 when it can): not open, or a
  // record of another engine.
  virtual ResultCode CheckRecord(const ScanLogRecord& /*record*/) const { return kSuccess; }
  // The folder id the log files the root's contents under.
  virtual uint32_t RootFolderId() const { return 0; }
  // The key under which the log holds the contents of `folder`, whose
  // ancestors give it `depth` (see FolderRecoveryOps).
  virtual FolderKey ContentsKey(const ScanLogRecord& folder, uint32_t depth) const;

  // Reports scan progress on the engine's scale; a nonzero answer asks to stop.
  int32_t ReportScan(int32_t percent, int32_t secondsLeft) const;
  // Step `step` of a directory walk with no known end: the percentage creeps
  // up and stops short of the 80 that the writing of the folders reports.
  int32_t ReportWalkStep(int32_t step) const;

  // Closes the log (its buffered records are written) and forgets it.
  void CloseLog();
  // Makes a new log the engine's and opens `name` in the scan folder
  // (a log of that name there is continued). A log that cannot be opened
  // leaves the engine without one: queries then find nothing.
  ResultCode StartScanLog(const std::string& name);
  // Makes `log` the engine's log, with the search progress registered.
  void AdoptLog(std::unique_ptr<CScanLog> log);
  // Opens a new log `name` in the scan folder. A log of that name
  // there (the same partition scanned within the same minute) is removed
  // first: it would otherwise be continued, and every item listed twice.
  ResultCode OpenNewLog(const std::string& name);

  std::unique_ptr<CScanLog> log_;
  std::string scanFolder_;  // where log_ is opened
  ProgressCallback progress_;
  FileProgressCallback fileProgress_;
  int32_t scale_ = 100;
  SearchProgressCallback searchProgress_;

 private:
  LogQueryRules rules_;
  // Whether a query lists a folder's contents: 0 and nothing to list
  // (`listed` false), 87, or listed.
  ResultCode CheckQuery(const ScanLogRecord* folder, uint32_t depth, bool& listed) const;
  // The key of a query: the folder's, or the root's without one.
  FolderKey QueryKey(const ScanLogRecord* folder, uint32_t depth) const;
  FileDataCopy CopyOf(const ScanLogRecord& record);
  // One file of RecoverItem, with its final report.
  ResultCode RecoverFile(const ScanLogRecord& file, const std::string& path, bool& stopped);
};

}  // namespace selvane
