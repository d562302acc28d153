// Every record an engine lists, by its path below the root: folders end in
// "/" ("Docs/", "Docs/a.txt"), walked breadth-first through QueryFolder.
#pragma once

#include <map>
#include <set>
#include <string>

#include "engine/recovery_parse.h"

namespace selvane::test {

// The tree an engine lists (at most 1000 records); a path listed twice is a test failure.
std::map<std::string, ScanLogRecord> ListTree(IFileRecoveryParse& engine);

// The paths of a listed tree.
std::set<std::string> Paths(const std::map<std::string, ScanLogRecord>& tree);

}  // namespace selvane::test
