/*
 * Writes a folder record's whole tree below a destination, breadth first. Each queue entry holds a
 * folder record, its output path and its depth. The engine's contentsKey turns a folder and its
 * depth into the log key to list, and copyFile writes each file. A visited set of keys stops
 * repeated keys, and errors are noted and the walk goes on.
 */
#include "engine/folder_recovery.h"

#include <deque>
#include <set>
#include <vector>

#include "platform/output_files.h"

namespace selvane {

ResultCode RecoverFolderTree(CScanLog& log, const ScanLogRecord& folder, const std::string& destination,
                             const FolderRecoveryOps& ops) {
  if (ResultCode rc = CreateFolders(destination); rc != kSuccess) return rc;
  // Records still buffered must reach the log before it is listed.
  log.FlushLog();
  // The depth of the folder's contents follows from the folders above it in
  // the log, wherever the folder is written.
  std::vector<ScanLogRecord> ancestors;
  log.GetAncestorFolders(&folder, ancestors);

  struct Pending {
    ScanLogRecord folder;
    std::string path;
    uint32_t depth;
  };
  std::deque<Pending> queue;
  // The folder's depth counts its ancestors plus itself.
  queue.push_back({folder, destination, static_cast<uint32_t>(ancestors.size()) + 1});
  std::set<FolderKey> visited;
  ResultCode firstError = kSuccess;
  auto note = [&](ResultCode rc) {
    if (rc != kSuccess && firstError == kSuccess) firstError = rc;
  };
  std::vector<ScanLogRecord> children;
  while (!queue.empty()) {
    const Pending current = std::move(queue.front());
    queue.pop_front();
    const FolderKey key = ops.contentsKey(current.folder, current.depth);
    if (!visited.insert(key).second) continue;
    children.clear();
    note(log.ListFolder(key, children));
    for (const ScanLogRecord& child : children) {
      // Duplicate names get distinct paths, so no earlier output is overwritten.
      const std::string path = MakeUniquePath(JoinBelow(current.path, child.NameView()));
      if (child.IsFolderRecord()) {
        // A folder that cannot be created is skipped along with its contents.
        if (ResultCode rc = CreateFolders(path); rc != kSuccess) {
          note(rc);
          continue;
        }
        queue.push_back({child, path, FolderKeyDepth(key) + 1});
        continue;
      }
      bool stopped = false;
      const ResultCode rc = ops.copyFile(child, path, stopped);
      // A stop ends the whole walk at once, and no later error replaces its value.
      if (stopped) return rc;
      note(rc);
    }
  }
  return firstError;
}

}  // namespace selvane
