// JPEG (JFIF and Exif).
#include <cstring>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

CarveType DetectJpeg(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  if (r.Equals(0, "\xFF\xD8\xFF\xE0"sv) && r.Equals(6, "JFIF")) return CarveType::kJpeg;
  if (r.Equals(0, "\xFF\xD8\xFF\xE1"sv) && r.Equals(6, "Exif")) return CarveType::kJpeg;
  return CarveType::kNone;
}

// The end-of-image marker padded with zeros to its sector's end. An embedded
// thumbnail has one too, followed by more of the file, so only a padded one
// counts, and a later chunk's marker replaces an earlier one.
class JpegEnd final : public EndTest {
 public:
  explicit JpegEnd(uint32_t sectorSize) : sectorSize_(sectorSize) {}
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t /*beforeCut*/) override {
    const size_t pos = FindFirstZeroTailed(chunk, "\xFF\xD9"sv, sectorSize_);
    if (pos == kNotFound) return std::nullopt;
    return base + pos + 2;
  }

 private:
  uint32_t sectorSize_;
};

bool IsStandaloneMarker(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Markers that may begin a segment of an image (frames, tables, scans, APPn, COM).
bool IsSegmentMarker(uint8_t marker) { return marker >= 0xC0 && marker != 0xD8 && marker != 0xFF; }

// The offset of the first marker after the entropy-coded data at `offset`: an
// FF that is neither a stuffed 00 nor a restart marker.
std::optional<uint64_t> SkipEntropyData(FileWalk& walk, uint64_t offset) {
  while (true) {
    const auto bytes = walk.From(offset);
    if (bytes.empty()) return std::nullopt;
    const void* hit = std::memchr(bytes.data(), 0xFF, bytes.size());
    if (hit == nullptr) {
      offset += bytes.size();
      continue;
    }
    offset += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes.data());
    const ByteReader pair = walk.Bytes(offset, 2);
    if (pair.size() != 2) return std::nullopt;
    const uint8_t next = pair.U8(1);
    if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
      offset += next == 0xFF ? 1 : 2;  // FF FF is fill before a marker
      continue;
    }
    return offset;
  }
}

// Walks the markers from SOI to the EOI that closes the image. Thumbnails
// (EXIF, MPF) sit inside APPn segments and are skipped with them.
std::optional<uint64_t> WalkJpeg(FileWalk& walk) {
  uint64_t offset = 2;
  while (true) {
    ByteReader head = walk.Bytes(offset, 2);
    if (head.size() != 2 || head.U8(0) != 0xFF) return std::nullopt;
    uint8_t marker = head.U8(1);
    while (marker == 0xFF) {  // fill bytes
      ++offset;
      head = walk.Bytes(offset, 2);
      if (head.size() != 2) return std::nullopt;
      marker = head.U8(1);
    }
    if (marker == 0xD9) return offset + 2;
    if (IsStandaloneMarker(marker)) {
      offset += 2;
      continue;
    }
    if (!IsSegmentMarker(marker)) return std::nullopt;
    const ByteReader length = walk.Bytes(offset + 2, 2);
    if (length.size() != 2 || length.Be16(0) < 2) return std::nullopt;
    offset += 2 + length.Be16(0);
    if (marker == 0xDA) {
      const auto next = SkipEntropyData(walk, offset);
      if (!next) return std::nullopt;
      offset = *next;
    }
  }
}

}  // namespace

uint64_t MeasureJpeg(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k128MiB + context.sectorSize);
  return WalkedOr(context, walk, WalkJpeg(walk), [&] {
    JpegEnd end(context.sectorSize);
    return ScanAhead(context, r.bytes(), {.limit = k128MiB, .kind = EndKind::kCandidate, .firstSectorFirst = true},
                     &end);
  });
}

extern const AnchoredDetector kJpegDetector{DetectJpeg, {{{0, 0xFF}}}, 1};

}  // namespace selvane
