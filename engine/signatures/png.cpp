// PNG.
#include "engine/signatures/file_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

CarveType DetectPng(ByteReader r, CarveContext&) {
  return r.size() >= 8 && r.Equals(0, "\x89PNG\r\n\x1A\n"sv) ? CarveType::kPng : CarveType::kNone;
}

// The IEND chunk with its CRC, padded with zeros to its sector's end.
class PngEnd final : public EndTest {
 public:
  explicit PngEnd(uint32_t sectorSize) : sectorSize_(sectorSize) {}
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    // A marker after the next file start is that file's, not this one's.
    chunk = chunk.first(beforeCut);
    constexpr Pattern kMarker = "IEND\xAE\x42\x60\x82"sv;
    const size_t pos = FindFirstZeroTailed(chunk, kMarker, sectorSize_);
    if (pos == kNotFound) return std::nullopt;
    return base + pos + kMarker.size();
  }

 private:
  uint32_t sectorSize_;
};

bool IsChunkType(const ByteReader& type) {
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = type.U8(i);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Chunk by chunk (length, type, data, CRC) to the end of IEND.
std::optional<uint64_t> WalkPng(FileWalk& walk) {
  uint64_t offset = 8;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 8);
    if (head.size() != 8 || !IsChunkType(head.Sub(4, 4))) return std::nullopt;
    const uint32_t length = head.Be32(0);
    if (length > 0x7FFFFFFF) return std::nullopt;
    offset += 12 + uint64_t{length};
    if (head.Equals(4, "IEND")) return offset <= walk.limit() ? std::optional<uint64_t>(offset) : std::nullopt;
  }
}

}  // namespace

uint64_t MeasurePng(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k128MiB + context.sectorSize);
  return WalkedOr(context, walk, WalkPng(walk), [&] {
    PngEnd end(context.sectorSize);
    return ScanAhead(context, r.bytes(), {.limit = k128MiB, .kind = EndKind::kStopping, .firstSectorFirst = true},
                     &end);
  });
}

extern const AnchoredDetector kPngDetector{DetectPng, {{{0, 0x89}}}, 1};

}  // namespace selvane
