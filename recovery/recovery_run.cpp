/*
 * Runs each item's record through its engine with a per-item progress callback, and reports every
 * file once through finish, which optionally sets times, updates the tally and calls onResult. A
 * scaled progress of 100 from the engine carries a file's final result. Any other value goes to
 * onProgress, and a true return from it stops the run. Callbacks are set before RecoverItem and
 * cleared after it, because the callback captures this iteration's locals by reference.
 */
#include "recovery/recovery_run.h"

#include "platform/file_status.h"
#include "recovery/destination_rules.h"
#include "results/file_time.h"

namespace selvane {

ResultCode SetFileTimes(const std::string& path, uint64_t accessTime, uint64_t writeTime) {
  // A FILETIME of 0 becomes nullopt, so SetPathTimes gets no value for that time rather than the
  // Unix time of the year 1601.
  auto unixTime = [](uint64_t fileTime) -> std::optional<UnixTime> {
    if (fileTime == 0) return std::nullopt;
    UnixTime time;
    FileTimeToUnix(fileTime, time.seconds, time.nanoseconds);
    return time;
  };
  return SetPathTimes(path, unixTime(accessTime), unixTime(writeTime));
}

ResultCode RunRecovery(const std::vector<RecoveryItem>& items, const std::string& destination,
                       const RecoveryResultCallback& onResult, const RecoveryProgressCallback& onProgress,
                       RecoveryTally& tally, const RecoveryOptions& options) {
  tally = RecoveryTally{};
  tally.total = static_cast<uint32_t>(items.size());
  const std::string base = DestinationText(destination);
  const int32_t rootSeparators = CountSeparators(base);

  for (const RecoveryItem& item : items) {
    const std::string path = RecoveryPathOf(base, item.record, item.originalFolders);
    // Times are set only for a successful non-folder file. Each call counts one processed file, so
    // an engine that sends several final reports for one item adds several to processed.
    auto finish = [&](const std::string& file, ResultCode result) {
      if (result == kSuccess && options.setTimes && !item.record.IsFolderRecord())
        SetFileTimes(file, item.record.AccessTime, item.record.WriteTime);
      ++tally.processed;
      if (result != kSuccess) ++tally.failed;
      if (onResult) onResult(file, result);
    };
    if (!item.engine) {
      finish(path, kInvalidParameter);
      continue;
    }
    uint32_t finals = 0;
    bool stopped = false;
    FileProgressCallback progress = [&](int32_t percent, int32_t scale, ResultCode error, const std::string& file) {
      // The engine's percent is rescaled to 0..100: percent 100 with scale 100 gives 100, the
      // final report, which never reaches onProgress.
      const int32_t shown = percent * scale / 100;
      if (shown == 100) {
        ++finals;
        finish(file, error);
        return 0;
      }
      // kScanStopCode asks the engine to stop; stopped also records it, in case the engine then
      // returns some other code.
      if (onProgress && onProgress(file, shown)) {
        stopped = true;
        return kScanStopCode;
      }
      return 0;
    };
    if (ResultCode rc = item.engine->SetCallbacks(nullptr, progress, 100); rc != kSuccess) {
      finish(path, rc);
      continue;
    }
    const ResultCode rc = item.engine->RecoverItem(item.record, path, rootSeparators);
    // Clears the engine's callbacks so it keeps no reference to finals, stopped or finish after
    // this iteration.
    item.engine->SetCallbacks(nullptr, nullptr, 100);
    if (rc == kScanStopCode || stopped) {
      // The file being written when the run stopped is not complete: it fails.
      if (finals == 0 && !item.record.IsFolderRecord()) finish(path, kScanStopCode);
      return kScanStopCode;
    }
    // An engine that gave up on a file without its final report: count it here.
    if (finals == 0 && !item.record.IsFolderRecord()) finish(path, rc);
    // Each item ends with a 100 report under its planned path; a true return stops before the next
    // item.
    if (onProgress && onProgress(path, 100)) return kScanStopCode;
  }
  return kSuccess;
}

}  // namespace selvane
