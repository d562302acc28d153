// The manifest written beside each NTFS fixture (tools/make-fixtures.sh): one
// line per file, "<state> <sha256> <size> <path>", and a comment for each
// folder whose MFT record went to something else after it was deleted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fixture_manifest.h"

namespace selvane::test {

struct NtfsManifest {
  std::vector<ManifestFile> entries;
  // Folders whose MFT record went to something else after they were deleted:
  // folder path -> record number.
  std::map<std::string, std::string> reusedFolders;
};

NtfsManifest ReadNtfsManifest(const std::string& path);

// Where an engine lists a file of the manifest, below the root without a
// leading "/": a folder whose record was reused is gone, and its files are
// listed in "LostFolder<record>".
std::string ListedPath(const NtfsManifest& manifest, const std::string& path);

}  // namespace selvane::test
