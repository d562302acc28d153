// gzip, 7-Zip, RAR and cabinet archives.
#include <algorithm>

#include <zlib.h>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/inflate_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

constexpr uint8_t kGzipHeaderCrc = 0x02, kGzipExtra = 0x04, kGzipName = 0x08,
                  kGzipComment = 0x10, kGzipReserved = 0xE0;

// The offset of the deflate stream of the gzip member whose header is at the
// start of `r`; nullopt when the header is no gzip header or does not fit.
std::optional<size_t> GzipHeaderEnd(const ByteReader& r) {
  if (!r.Equals(0, "\x1F\x8B\x08"sv)) return std::nullopt;
  const uint8_t flags = r.U8(3);
  if ((flags & kGzipReserved) != 0) return std::nullopt;
  size_t at = 10;
  if ((flags & kGzipExtra) != 0) at += 2 + size_t{r.U16(at)};
  for (const uint8_t text : {kGzipName, kGzipComment}) {
    if ((flags & text) == 0) continue;
    while (r.Fits(at, 1) && r.U8(at) != 0) ++at;
    ++at;
  }
  if ((flags & kGzipHeaderCrc) != 0) at += 2;
  if (!r.Fits(at, 0) || r.overrun()) return std::nullopt;
  return at;
}

// Any compression level and flags; the reserved flag bits are clear and the
// first deflate block inflates.
CarveType DetectGzip(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  const auto header = GzipHeaderEnd(r);
  if (!header || *header >= r.size()) return CarveType::kNone;
  return FirstDeflateBlockInflates(r.bytes().subspan(*header)) ? CarveType::kGzip : CarveType::kNone;
}

CarveType DetectSevenZip(ByteReader r, CarveContext&) {
  return r.size() >= 2 && r.Equals(0, "7z\xBC\xAF\x27"sv) ? CarveType::kSevenZip : CarveType::kNone;
}

constexpr Pattern kRar4Marker = "Rar!\x1A\x07\x00"sv;
constexpr Pattern kRar5Marker = "Rar!\x1A\x07\x01\x00"sv;

CarveType DetectRar(ByteReader r, CarveContext&) {
  if (r.size() < 8) return CarveType::kNone;
  return r.Equals(0, kRar4Marker) || r.Equals(0, kRar5Marker) ? CarveType::kRar : CarveType::kNone;
}

CarveType DetectCabinet(ByteReader r, CarveContext&) {
  return r.size() >= 36 && r.Equals(0, "MSCF") ? CarveType::kCabinet : CarveType::kNone;
}

// The coder record of the LZMA-packed header at the end of a 7-Zip archive.
// What follows it to the archive's end is short and fixed but for the size
// of the packed header (one byte for a header under 128 bytes, else more):
// dictionary size, unpack sizes, the CRC and two end marks. It is walked when
// it is at hand; otherwise the end lies 27 bytes after the record's start.
class SevenZipEnd final : public EndTest {
 public:
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    // A marker after the next file start is that file's, not this one's.
    chunk = chunk.first(beforeCut);
    constexpr Pattern kCoder = "\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01\x05\x5D"sv;
    const size_t pos = FindLast(chunk, kCoder);
    if (pos == kNotFound) return std::nullopt;
    if (auto end = WalkTail(ByteReader(chunk), pos + kCoder.size() + 4)) return base + *end;
    return base + pos + 27;
  }

 private:
  static std::optional<size_t> WalkTail(const ByteReader& r, size_t at) {
    if (r.U8(at) != 0x0C) return std::nullopt;  // unpack sizes
    const uint8_t first = r.U8(at + 1);
    size_t extra = 0;  // a 7-Zip number has one more byte per leading 1 bit
    while (extra < 8 && (first & (0x80 >> extra)) != 0) ++extra;
    at += 2 + extra;
    if (r.U8(at) != 0x0A || r.U8(at + 1) != 0x01) return std::nullopt;  // the CRC, defined
    at += 2 + 4;
    if (r.U8(at) != 0x00 || r.U8(at + 1) != 0x00 || r.overrun()) return std::nullopt;
    return at + 2;
  }
};

// RAR's end-of-archive block, padded with zeros to its sector's end.
class RarEnd final : public EndTest {
 public:
  explicit RarEnd(uint32_t sectorSize) : sectorSize_(sectorSize) {}
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    // A marker after the next file start is that file's, not this one's.
    chunk = chunk.first(beforeCut);
    constexpr Pattern kMarker = "\xC4\x3D\x7B\x00\x40\x07\x00"sv;
    const size_t pos = FindFirstZeroTailed(chunk, kMarker, sectorSize_);
    if (pos == kNotFound) return std::nullopt;
    return base + pos + kMarker.size();
  }

 private:
  uint32_t sectorSize_;
};

// RAR 4: block headers (CRC, type, flags, size, and with flag 8000 a data
// size) from the marker block to the end-of-archive block (type 7B).
std::optional<uint64_t> WalkRar4(FileWalk& walk) {
  uint64_t offset = kRar4Marker.size();
  while (true) {
    const ByteReader head = walk.Bytes(offset, 11);
    if (head.size() != 11) return std::nullopt;
    const uint8_t type = head.U8(2);
    const uint16_t flags = head.U16(3);
    const uint16_t size = head.U16(5);
    if (type < 0x72 || type > 0x7B || size < 7) return std::nullopt;
    uint64_t data = (flags & 0x8000) != 0 ? head.U32(7) : 0;
    if (type == 0x74 && (flags & 0x0100) != 0) {  // a file's high 32 bits of packed size
      const ByteReader high = walk.Bytes(offset + 32, 4);
      if (high.size() != 4) return std::nullopt;
      data += uint64_t{high.U32(0)} << 32;
    }
    offset += size + data;
    if (type == 0x7B) return offset <= walk.limit() ? std::optional<uint64_t>(offset) : std::nullopt;
  }
}

// A RAR 5 variable-length number; nullopt when it runs past `r` or 10 bytes.
std::optional<uint64_t> Vint(const ByteReader& r, size_t& at) {
  uint64_t value = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (!r.Fits(at, 1)) return std::nullopt;
    const uint8_t b = r.U8(at++);
    value |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// RAR 5: headers (CRC, size, type, flags, extra and data sizes) to the
// end-of-archive header (type 5).
std::optional<uint64_t> WalkRar5(FileWalk& walk) {
  uint64_t offset = kRar5Marker.size();
  while (true) {
    const ByteReader head = walk.Bytes(offset, 32);
    if (head.size() == 0) return std::nullopt;
    size_t at = 4;
    const auto headerSize = Vint(head, at);
    if (!headerSize || *headerSize == 0 || *headerSize > 0x200000) return std::nullopt;
    const uint64_t headerEnd = offset + at + *headerSize;
    const auto type = Vint(head, at);
    const auto flags = Vint(head, at);
    if (!type || !flags || *type == 0 || *type > 5) return std::nullopt;
    if ((*flags & 1) != 0 && !Vint(head, at)) return std::nullopt;
    uint64_t data = 0;
    if ((*flags & 2) != 0) {
      const auto size = Vint(head, at);
      if (!size) return std::nullopt;
      data = *size;
    }
    if (data > walk.limit()) return std::nullopt;
    offset = headerEnd + data;
    if (*type == 5) return offset <= walk.limit() ? std::optional<uint64_t>(offset) : std::nullopt;
  }
}

// Member by member: header, deflate stream inflated to its end, 8-byte trailer;
// concatenated members continue while a new member header follows.
std::optional<uint64_t> WalkGzip(FileWalk& walk) {
  uint64_t offset = 0;
  uint64_t members = 0;
  while (true) {
    if (offset >= walk.limit()) break;
    const ByteReader head = walk.Bytes(offset, static_cast<size_t>(std::min<uint64_t>(4096, walk.limit() - offset)));
    const auto header = GzipHeaderEnd(head);
    if (!header) break;
    // The trailer's CRC-32 and length must match what came out: deflate data
    // that a damage turned into another valid stream do not.
    InflatedData inflated;
    const auto streamEnd = InflatedStreamEnd(walk, offset + *header, DeflateWrapper::kRaw, std::nullopt, &inflated);
    if (!streamEnd) break;
    const ByteReader trailer = walk.Bytes(*streamEnd, 8);
    if (trailer.size() != 8 || trailer.U32(0) != inflated.crc ||
        trailer.U32(4) != static_cast<uint32_t>(inflated.length))
      break;
    offset = *streamEnd + 8;
    ++members;
  }
  if (members == 0 || walk.cancelled()) return std::nullopt;
  return offset;
}

}  // namespace

uint64_t MeasureGzip(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k6GiB + context.sectorSize);
  return WalkedOr(context, walk, WalkGzip(walk), [&] { return MeasureToNextFile<k6GiB>(r, context); });
}

uint64_t MeasureSevenZip(ByteReader r, CarveContext& context) {
  // The start header (checked by its CRC) gives where the header at the end
  // of the archive lies and how long it is.
  if (r.Fits(0, 32) && crc32(0, r.bytes().data() + 12, 20) == r.U32(8)) {
    const uint64_t offset = r.U64(12), size = r.U64(20);
    if (size != 0 && offset <= k4GiB && size <= k4GiB) return 32 + offset + size;
  }
  SevenZipEnd end;
  return ScanAhead(context, r.bytes(), {.limit = k4GiB, .kind = EndKind::kStopping, .firstSectorFirst = true}, &end);
}

uint64_t MeasureRar(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k4GiB + context.sectorSize);
  const auto walked = r.Equals(0, kRar5Marker) ? WalkRar5(walk) : WalkRar4(walk);
  if (walked || walk.cancelled()) return WalkedOr(context, walk, walked, [] { return uint64_t{0}; });
  RarEnd end(context.sectorSize);
  return ScanAhead(context, r.bytes(), {.limit = k4GiB, .kind = EndKind::kStopping, .firstSectorFirst = true}, &end);
}

uint64_t MeasureCabinet(ByteReader r, CarveContext& context) {
  if (r.size() < 36) return context.sectorSize;
  return std::min<uint64_t>(r.U32(8), k1GiB);
}

extern const AnchoredDetector kGzipDetector{DetectGzip, {{{0, 0x1F}}}, 1};
extern const AnchoredDetector kSevenZipDetector{DetectSevenZip, {{{0, '7'}}}, 1};
extern const AnchoredDetector kRarDetector{DetectRar, {{{0, 'R'}}}, 1};
extern const AnchoredDetector kCabinetDetector{DetectCabinet, {{{0, 'M'}}}, 1};

}  // namespace selvane
