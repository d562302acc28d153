// Flash movies (SWF), Flash video (FLV) and Flash authoring files (FLA).
#include <algorithm>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/inflate_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

// The highest version byte taken for a Flash movie (players reached the 40s).
constexpr uint8_t kMaxSwfVersion = 64;
constexpr size_t kSwfHeader = 8;
constexpr size_t kLzmaSwfHeader = 17;  // header, compressed length, LZMA properties

// Uncompressed movies of any version (the length at 4 covers at least the
// header), zlib-compressed ones from version 6 and LZMA ones from version 13.
CarveType DetectSwf(ByteReader r, CarveContext&) {
  if (r.size() < 8) return CarveType::kNone;
  const uint8_t version = r.U8(3);
  if (version == 0 || version > kMaxSwfVersion || r.U32(4) < kSwfHeader) return CarveType::kNone;
  if (r.Equals(0, "CWS") && version >= 6) return CarveType::kSwf;
  if (r.Equals(0, "FWS")) return CarveType::kSwf;
  if (r.Equals(0, "ZWS") && version >= 13 && r.size() >= kLzmaSwfHeader) return CarveType::kSwf;
  return CarveType::kNone;
}

CarveType DetectFlv(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  return r.Equals(0, "FLV\x01"sv) && r.Equals(5, "\x00\x00\x00\x09"sv) ? CarveType::kFlv : CarveType::kNone;
}

// Any sector that begins like a compound file; the compound file rows come first.
CarveType DetectFla(ByteReader r, CarveContext&) {
  return r.size() >= 16 && r.Equals(0, "\xD0\xCF\x11\xE0"sv) ? CarveType::kFla : CarveType::kNone;
}

// The tag chain after the header: each tag (audio, video or script data) is
// followed by a PreviousTagSize that must equal its length. The file ends
// after the last tag that checks out.
std::optional<uint64_t> WalkFlv(FileWalk& walk, const ByteReader& header) {
  const uint32_t dataOffset = header.Be32(5);
  if (dataOffset < 9) return std::nullopt;
  uint64_t offset = uint64_t{dataOffset} + 4;  // PreviousTagSize0
  uint64_t tags = 0;
  while (true) {
    const ByteReader tag = walk.Bytes(offset, 11);
    if (tag.size() != 11) break;
    const uint8_t type = tag.U8(0) & 0x1F;
    if ((type != 8 && type != 9 && type != 18) || (tag.U8(0) & 0xC0) != 0 || tag.Be(8, 3) != 0) break;
    const uint64_t dataSize = tag.Be(1, 3);
    const ByteReader previous = walk.Bytes(offset + 11 + dataSize, 4);
    if (previous.size() != 4 || previous.Be32(0) != 11 + dataSize) break;
    offset += 15 + dataSize;
    ++tags;
  }
  if (tags == 0 || walk.cancelled()) return std::nullopt;
  return offset;
}

}  // namespace

uint64_t MeasureFlv(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k6GiB + context.sectorSize);
  return WalkedOr(context, walk, WalkFlv(walk, r), [&] { return MeasureToNextFile<k6GiB>(r, context); });
}

uint64_t MeasureSwf(ByteReader r, CarveContext& context) {
  // An uncompressed movie states its length; an LZMA one its compressed length.
  if (r.U8(0) == 'F') return std::min<uint64_t>(r.U32(4), k256MiB);
  if (r.U8(0) == 'Z') return std::min<uint64_t>(kLzmaSwfHeader + uint64_t{r.U32(8)}, k256MiB);
  // A zlib one states only the length after inflating: it ends where inflating
  // has given that length (less the 8 bytes of header).
  FileWalk walk(context, k256MiB + context.sectorSize);
  const uint64_t inflated = r.U32(4) - kSwfHeader;
  return WalkedOr(context, walk, InflatedStreamEnd(walk, kSwfHeader, DeflateWrapper::kZlib, inflated),
                  [&] { return MeasureToNextFile<k256MiB>(r, context); });
}

extern const AnchoredDetector kSwfDetector{DetectSwf, {{{0, 'C'}, {0, 'F'}, {0, 'Z'}}}, 3};
extern const AnchoredDetector kFlvDetector{DetectFlv, {{{0, 'F'}}}, 1};
extern const AnchoredDetector kFlaDetector{DetectFla, {{{0, 0xD0}}}, 1};

}  // namespace selvane
