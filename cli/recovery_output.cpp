/*
 * Checks and runs the recovery of found files into a destination folder. AcceptDestination refuses
 * destinations that could overwrite the source. RecoverFiles turns the chosen records into
 * recovery items, creates the destination, and drives RunRecovery with a per-file callback that
 * counts successes by category and reports failures. It then prints a summary and maps the outcome
 * to an exit code, and CategoryCounts formats the per-category tally for that summary.
 */
#include "cli/recovery_output.h"


#include "cli/commands.h"
#include "cli/printable.h"
#include "cli/record_filter.h"
#include "platform/file_status.h"
#include "platform/output_files.h"
#include "platform/process.h"
#include "recovery/destination_rules.h"

namespace selvane::cli {

bool AcceptDestination(const std::string& destination, const SourceUse& source, bool force,
                       const std::string& command) {
  // --force skips both checks below.
  if (force) return true;
  const std::string folder = DestinationText(destination);
  // Any process writing to the source refuses every destination; only the first writer is named,
  // since the loop returns at once.
  for (const std::string& writer : source.writers) {
    std::fprintf(stderr,
                 "%s: the source is open for writing by %s; it may be mounted through it, and what it writes can "
                 "overwrite the very files you want back. Stop it first, or add --force.\n",
                 command.c_str(), writer.c_str());
    return false;
  }
  for (const std::string& mountPoint : source.mountPoints) {
    // An empty destination text stands for the root folder, as it does in RecoverFiles.
    if (!IsBelow(folder.empty() ? "/" : folder, mountPoint)) continue;
    std::fprintf(stderr,
                 "%s: %s lies on the volume being recovered from (mounted at %s); writing there can overwrite the "
                 "very files you want back. Choose a folder on another drive, or add --force.\n",
                 command.c_str(), destination.c_str(), mountPoint.c_str());
    return false;
  }
  return true;
}

std::string CategoryCounts(const std::map<std::string, uint64_t>& counts) {
  std::string text;
  for (const std::string& category : CategoryNames()) {
    auto it = counts.find(category);
    // Categories absent from the map or with a zero count are left out, so a map holding only
    // zeros yields "nothing".
    if (it == counts.end() || it->second == 0) continue;
    if (!text.empty()) text += ", ";
    text += category + " " + std::to_string(it->second);
  }
  return text.empty() ? "nothing" : text;
}

int RecoverFiles(const ScanSession& session, const std::vector<ScanLogRecord>& files, const RecoverRequest& request,
                 ProgressDisplay& display, const std::string& command, RecoverOutcome& outcome) {
  // The outcome is reset first, so a reused object carries nothing over from an earlier run.
  outcome = RecoverOutcome{};
  std::vector<RecoveryItem> items;
  for (const ScanLogRecord& record : files) {
    // Folder records are not recovered, so a selection of folders alone ends in "Nothing to
    // recover."
    if (record.IsFolderRecord()) continue;
    RecoveryItem item{session.EngineOf(record), record, {}};
    if (request.keepPaths) item.originalFolders = session.FolderOf(record);
    items.push_back(std::move(item));
  }
  if (items.empty()) {
    std::printf("Nothing to recover.\n");
    return kExitNothingFound;
  }
  const std::string destination = DestinationText(request.destination);
  // Creates the whole destination path; kAlreadyExists here means a file stands where a folder is
  // needed.
  if (ResultCode rc = CreateFolders(destination.empty() ? "/" : destination); rc != kSuccess) {
    std::string reason = PlatformMessage(rc);
    if (rc == kAlreadyExists) reason += ": " + request.destination + " is a file";
    std::fprintf(stderr, "%s: cannot create %s: %s\n", command.c_str(), request.destination.c_str(), reason.c_str());
    return kExitSomeFailed;
  }

  // Set up before the run so that StopRequested, polled by the stop callback below, reflects stop
  // requests made during it.
  CatchStopRequests();
  display.Stage("Recovering");
  uint64_t done = 0;
  const RecoveryOptions options{request.preserveTimes};
  const ResultCode rc = RunRecovery(
      items, destination,
      [&](const std::string& file, ResultCode result) {
        ++done;
        if (result == kSuccess) {
          // The category is the first folder below the destination.
          const std::string below = file.substr(std::min(file.size(), destination.size() + 1));
          // For destination "/out" and file "/out/photo/a.jpg", below is "photo/a.jpg" and the key
          // is "photo"; std::min keeps substr in range for a path no longer than the destination.
          ++outcome.recoveredByCategory[below.substr(0, below.find('/'))];
        } else {
          std::string reason = result == kScanStopCode ? "stopped before it was complete"
                               : result == kDiskFull   ? "the destination is full"
                                                       : PlatformMessage(result);
          // This flag also makes the stop callback return true, which ends the run.
          if (result == kDiskFull) outcome.destinationFull = true;
          // Whatever was written stays under a name that says it is not whole.
          const std::string partial = IncompletePath(file);
          if (const auto status = StatusOf(partial); status && status->size > 0)
            reason += "; the part recovered is kept as " + Printable(partial);
          display.Message(command + ": " + Printable(file) + ": " + reason);
        }
        // items is never empty here, so the division is defined, and done reaches items.size()
        // (100 %) once every item has been reported.
        display.Update({static_cast<int32_t>(done * 100 / items.size()), -2, 0, 0, done, items.size()});
      },
      [&](const std::string&, int32_t) { return StopRequested() || outcome.destinationFull; }, outcome.tally,
      options);
  display.Finish();

  const RecoveryTally& t = outcome.tally;
  // processed counts attempts, so subtracting the failures gives the files actually written.
  const uint32_t written = t.processed - t.failed;
  std::printf("Recovered %u of %u files into %s (%s); %u failed.\n", written, t.total, request.destination.c_str(),
              CategoryCounts(outcome.recoveredByCategory).c_str(), t.failed);
  // Checked before the stop code: a full destination also ends the run through the stop callback,
  // and this message then applies rather than the cancel one.
  if (outcome.destinationFull) {
    std::fprintf(stderr,
                 "%s: the destination is full: the %u files written are kept; "
                 "%u were not recovered. Free some space or choose another folder and recover the rest.\n",
                 command.c_str(), written, t.total - written);
    return kExitSomeFailed;
  }
  if (rc == kScanStopCode) {
    outcome.cancelled = true;
    std::fprintf(stderr,
                 "%s: cancelled; the files written so far stay. Run the same command again to recover the rest: "
                 "files already there are skipped.\n",
                 command.c_str());
    return kExitCancelled;
  }
  // A run that completed with any failure still exits with kExitSomeFailed.
  return t.failed ? kExitSomeFailed : kExitOk;
}

}  // namespace selvane::cli
