/*
 * Reads an NTFS manifest twice, once for its file lines and once for reused-folder comments, and
 * maps manifest paths to the paths the engine lists.
 */
#include "support/ntfs_manifest.h"

#include <fstream>
#include <regex>

namespace selvane::test {

NtfsManifest ReadNtfsManifest(const std::string& path) {
  NtfsManifest m;
  m.entries = ReadManifestFiles(path);
  std::ifstream in(path);
  std::string line;
  const std::regex reused(R"(^# (/[^ ]+) \(MFT record (\d+)\) was deleted)");
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, reused)) m.reusedFolders[match[1]] = match[2];
  }
  return m;
}

std::string ListedPath(const NtfsManifest& manifest, const std::string& path) {
  for (const auto& [folder, record] : manifest.reusedFolders)
    if (path.rfind(folder + "/", 0) == 0) return "LostFolder" + record + path.substr(folder.size());
  return path.substr(1);
}

}  // namespace selvane::test
