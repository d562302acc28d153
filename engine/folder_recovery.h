// Recovering a folder record: its files and folders, and theirs, written below
// a destination with one folder per found folder. Shared by every engine that
// lists folders; each engine gives the key its log files a folder's contents
// under and the copy of one file's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/result_codes.h"
#include "results/scan_log.h"

namespace selvane {

struct FolderRecoveryOps {
  // The key under which the log holds the contents of `folder`, whose own
  // folders above it give it `depth` (its ancestors plus one).
  std::function<FolderKey(const ScanLogRecord& folder, uint32_t depth)> contentsKey;
  // Writes one file record to `path` (which does not exist yet) and reports
  // it. Sets `stopped` when the user stopped the recovery; the result is then
  // the value that stopped it.
  std::function<ResultCode(const ScanLogRecord& file, const std::string& path, bool& stopped)> copyFile;
};

// Creates `destination` and writes everything below `folder` into it. Names
// are made unique where they meet an existing file or folder ("a(1).txt"), so
// two files of the same name in one folder are both kept. Each folder key is
// walked once, so a damaged log cannot make the walk endless. Returns 0, the
// first error met (the rest is still written), or the value that stopped it.
ResultCode RecoverFolderTree(CScanLog& log, const ScanLogRecord& folder, const std::string& destination,
                             const FolderRecoveryOps& ops);

}  // namespace selvane
