// The manifest of the carving fixture image (tools/fixtures/carving.py).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace selvane::test {

struct CarvingSample {
  uint64_t offset = 0;  // bytes
  std::string extension;
  uint64_t length = 0;
  std::string sha256;
  std::string rule;    // exact, atleast, none
  std::string origin;  // real, synthetic, …
};

inline std::vector<CarvingSample> ReadCarvingManifest(const std::string& path) {
  std::vector<CarvingSample> samples;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CarvingSample s;
    fields >> s.offset >> s.extension >> s.length >> s.sha256 >> s.rule;
    std::getline(fields, s.origin);
    if (!s.origin.empty() && s.origin[0] == ' ') s.origin.erase(0, 1);
    samples.push_back(s);
  }
  return samples;
}

// The bytes of the first sample of `extension` with an exact length in the
// carving fixture; empty when the fixture is not in the build.
inline std::vector<uint8_t> CarvingSampleBytes(const std::string& extension) {
  const std::string image = Fixture("carving.img");
  if (image.empty()) return {};
  for (const CarvingSample& sample : ReadCarvingManifest(Fixture("carving.manifest"))) {
    if (sample.extension != extension || sample.rule != "exact") continue;
    const std::vector<uint8_t> bytes = ReadFile(image);
    if (sample.offset + sample.length > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(sample.offset),
                                bytes.begin() + static_cast<ptrdiff_t>(sample.offset + sample.length));
  }
  return {};
}

// The first bytes of a Matroska file of `length` bytes: the EBML header and a
// Segment whose size tells where the file ends. What follows is up to the caller.
inline std::vector<uint8_t> MatroskaHead(uint64_t length) {
  std::vector<uint8_t> head = {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x82, 0x88};
  for (char c : std::string("matroska")) head.push_back(static_cast<uint8_t>(c));
  const uint64_t segment = length - head.size() - 12;
  for (uint8_t b : {0x18, 0x53, 0x80, 0x67, 0x01}) head.push_back(b);
  for (int shift = 48; shift >= 0; shift -= 8) head.push_back(static_cast<uint8_t>(segment >> shift));
  return head;
}

}  // namespace selvane::test
