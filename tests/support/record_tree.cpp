/*
 * Walks an engine's folders breadth-first from the root, asking QueryFolder for the children of
 * each folder at its depth, and keys every record by its joined path.
 */
#include "support/record_tree.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace selvane::test {

std::map<std::string, ScanLogRecord> ListTree(IFileRecoveryParse& engine) {
  std::map<std::string, ScanLogRecord> tree;
  struct Pending {
    std::optional<ScanLogRecord> folder;
    std::string path;
    uint32_t depth;
  };
  std::deque<Pending> queue{{std::nullopt, "", 0}};
  // The limit is checked once per folder, so the last folder's children all go in and the tree can
  // pass 1000.
  while (!queue.empty() && tree.size() < 1000) {
    Pending p = queue.front();
    queue.pop_front();
    std::vector<ScanLogRecord> children;
    EXPECT_EQ(engine.QueryFolder(p.folder ? &*p.folder : nullptr, p.depth, children), kSuccess);
    for (const auto& child : children) {
      const std::string path = p.path + std::string(child.NameView()) + (child.IsFolderRecord() ? "/" : "");
      EXPECT_EQ(tree.count(path), 0u) << path << " is listed twice";
      // If a path repeats, the later record replaces the earlier one.
      tree[path] = child;
      if (child.IsFolderRecord()) queue.push_back({child, path, p.depth + 1});
    }
  }
  return tree;
}

std::set<std::string> Paths(const std::map<std::string, ScanLogRecord>& tree) {
  std::set<std::string> paths;
  for (const auto& [path, record] : tree) paths.insert(path);
  return paths;
}

}  // namespace selvane::test
