// The file lines of the manifest written beside each file-system fixture
// (tools/make-fixtures.sh): "<state> <sha256> <size> <path>".
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace selvane::test {

struct ManifestFile {
  std::string state;  // live, deleted, deleted-reused
  std::string sha256;
  uint64_t size = 0;
  std::string path;  // "/Folder/name"
};

// Every file line of the manifest at `path`; comments and layout lines are skipped.
inline std::vector<ManifestFile> ReadManifestFiles(const std::string& path) {
  std::vector<ManifestFile> files;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ManifestFile f;
    if (!(fields >> f.state >> f.sha256 >> f.size)) continue;
    if (f.state != "live" && f.state != "deleted" && f.state != "deleted-reused") continue;
    std::getline(fields >> std::ws, f.path);
    files.push_back(f);
  }
  return files;
}

}  // namespace selvane::test
