// The manifest of a FAT volume that was formatted again or lost its boot
// sector (tools/fixtures/make-fat-formatted.sh), and the path under which the
// FAT formatted-volume engine lists each of its old files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/fixture_manifest.h"

namespace selvane::test {

struct FormattedFatManifest {
  std::vector<ManifestFile> files;  // live and deleted: expected back
  std::map<std::string, uint32_t> topFolderClusters;
  // First sectors of folders made right after a file that carving measures too long.
  std::map<std::string, uint64_t> dirSectors;
  uint64_t dataAreaSector = 0;
  uint32_t clusterBytes = 0;

  // Where the engine lists `original`: 8.3-only names in small letters, and
  // with `rootWiped` the top folder as LostFolder<its cluster>.
  std::string ListedPath(const std::string& original, bool rootWiped) const {
    std::string path;
    std::stringstream parts(original);
    std::vector<std::string> components;
    for (std::string part; std::getline(parts, part, '/');)
      if (!part.empty()) components.push_back(part);
    for (size_t i = 0; i < components.size(); ++i) {
      std::string name = ShownName(components[i]);
      if (i == 0 && rootWiped && components.size() > 1)
        name = "LostFolder" + std::to_string(topFolderClusters.at("/" + components[0]));
      path += "/" + name;
    }
    return path;
  }

  static std::string ShownName(const std::string& name) {
    const bool shortOnly = name.size() <= 12 && name.find(' ') == std::string::npos &&
                           std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return shortOnly ? AsciiLower(name) : name;
  }
};

inline FormattedFatManifest ReadFormattedFatManifest(const std::string& path) {
  FormattedFatManifest m;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "#") {
      std::string kind, folder;
      uint64_t number = 0;
      if (!(fields >> kind) || (kind != "old-folder" && kind != "dir-sector")) continue;
      if (!(fields >> folder >> number)) continue;
      if (kind == "old-folder") m.topFolderClusters[folder] = static_cast<uint32_t>(number);
      else m.dirSectors[folder] = number;
    } else if (first == "data-area-sector") {
      fields >> m.dataAreaSector;
    } else if (first == "cluster-size") {
      fields >> m.clusterBytes;
    }
  }
  for (ManifestFile& f : ReadManifestFiles(path))
    if (f.state != "deleted-reused") m.files.push_back(std::move(f));
  return m;
}

}  // namespace selvane::test
