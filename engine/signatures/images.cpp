// GIF, BMP, Photoshop, TIFF and icon files.
#include <algorithm>
#include <array>
#include <utility>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

// Requires "GIF" followed by two digits and a lowercase letter, as in "GIF89a".
CarveType DetectGif(ByteReader r, CarveContext&) {
  if (r.size() < 8 || !r.Equals(0, "GIF")) return CarveType::kNone;
  auto digit = [](uint8_t b) { return b >= '0' && b <= '9'; };
  return digit(r.U8(3)) && digit(r.U8(4)) && r.U8(5) >= 'a' && r.U8(5) <= 'z' ? CarveType::kGif : CarveType::kNone;
}

// The two words at 6 and 8 must be zero and the header size at 14 must be 40. Any other header
// size is rejected.
CarveType DetectBmp(ByteReader r, CarveContext&) {
  if (r.size() < 40 || !(r.Equals(0, "BM") || r.Equals(0, "BA"))) return CarveType::kNone;
  return r.U16(6) == 0 && r.U16(8) == 0 && r.U32(14) == 40 ? CarveType::kBmp : CarveType::kNone;
}

CarveType DetectPsd(ByteReader r, CarveContext&) {
  return r.size() >= 40 && r.Equals(0, "8BPS") ? CarveType::kPsd : CarveType::kNone;
}

// The byte-order mark must be followed by 42 written in that same order.
CarveType DetectTiff(ByteReader r, CarveContext&) {
  if (r.size() < 4) return CarveType::kNone;
  return r.Equals(0, "MM\x00\x2A"sv) || r.Equals(0, "II\x2A\x00"sv) ? CarveType::kTiff : CarveType::kNone;
}

// The end of the last image of an icon directory whose images follow it
// without gaps; empty when the directory is not such a chain.
std::optional<uint64_t> IconChainEnd(const ByteReader& r) {
  const uint16_t count = r.U16(4);
  if (count == 0) return std::nullopt;
  // The first image must start right after the directory: 6 bytes plus 16 per entry.
  uint64_t end = uint64_t{count} * 16 + 6;
  if (!r.Fits(0, end)) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    // The byte at entry + 3 must be zero, and each image must start exactly where the previous one
    // ended. For example, with two entries the directory ends at 38: an image at 38 of size 1000,
    // then one at 1038 of size 500, gives 1538.
    if (r.U8(entry + 3) != 0 || r.U32(entry + 12) != end) return std::nullopt;
    end += r.U32(entry + 8);
  }
  return end;
}

CarveType DetectIcon(ByteReader r, CarveContext&) {
  // Besides the signature, the whole directory must form a gapless chain inside the bytes in hand.
  if (r.size() < 16 || !r.Equals(0, "\x00\x00\x01\x00"sv)) return CarveType::kNone;
  return IconChainEnd(r) ? CarveType::kIcon : CarveType::kNone;
}

class GifEnd final : public EndTest {
 public:
  explicit GifEnd(uint32_t sectorSize) : sectorSize_(sectorSize) {}
  // The result is the offset just past the two-byte marker 00 3B. Only bytes before the next file
  // start are searched.
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    // A marker after the next file start is that file's, not this one's.
    chunk = chunk.first(beforeCut);
    const size_t pos = FindFirstZeroTailed(chunk, "\x00\x3B"sv, sectorSize_);
    if (pos == kNotFound) return std::nullopt;
    return base + pos + 2;
  }

 private:
  uint32_t sectorSize_;
};

// The offset after a chain of sub-blocks (size byte, data) and its 0 terminator.
std::optional<uint64_t> SkipSubBlocks(FileWalk& walk, uint64_t offset) {
  while (true) {
    const ByteReader size = walk.Bytes(offset, 1);
    if (size.size() != 1) return std::nullopt;
    // Each block adds its size byte plus its data. Sizes 3 then 0 starting at 100 end at 100 + 4 +
    // 1 = 105.
    offset += 1 + uint64_t{size.U8(0)};
    if (size.U8(0) == 0) return offset;
  }
}

// Bit 7 marks a table, and the low three bits N give 2^(N+1) entries of 3 bytes each. For example,
// 0xF7 gives 3 << 8 = 768 bytes.
uint64_t ColourTableBytes(uint8_t packed) { return (packed & 0x80) != 0 ? 3ull << ((packed & 7) + 1) : 0; }

// Header, screen descriptor and colour table, then extension and image blocks
// to the trailer 3B.
std::optional<uint64_t> WalkGif(FileWalk& walk) {
  const ByteReader screen = walk.Bytes(6, 7);
  if (screen.size() != 7) return std::nullopt;
  // 13 covers the 6-byte header and the 7-byte screen descriptor. Its packed field is the
  // descriptor's byte 4.
  uint64_t offset = 13 + ColourTableBytes(screen.U8(4));
  while (true) {
    const ByteReader kind = walk.Bytes(offset, 1);
    if (kind.size() != 1) return std::nullopt;
    switch (kind.U8(0)) {
      case 0x3B:
        return offset + 1;
      case 0x21: {  // extension: label, then sub-blocks
        // + 2 skips the introducer and the label.
        const auto next = SkipSubBlocks(walk, offset + 2);
        if (!next) return std::nullopt;
        offset = *next;
        break;
      }
      case 0x2C: {  // image: descriptor, local colour table, LZW code size, sub-blocks
        const ByteReader descriptor = walk.Bytes(offset, 10);
        if (descriptor.size() != 10) return std::nullopt;
        // The packed byte of the 10-byte descriptor is at 9. The + 1 skips the LZW code size byte
        // before the sub-blocks.
        const auto next = SkipSubBlocks(walk, offset + 10 + ColourTableBytes(descriptor.U8(9)) + 1);
        if (!next) return std::nullopt;
        offset = *next;
        break;
      }
      default:
        // Any other byte cannot start a block, so the walk fails and MeasureGif falls back to
        // scanning.
        return std::nullopt;
    }
  }
}

// A TIFF's fields in its byte order.
struct TiffOrder {
  bool big = false;
  uint64_t Get(const ByteReader& r, size_t offset, size_t width) const {
    return big ? r.Be(offset, width) : r.Le(offset, width);
  }
};

size_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

// The largest offset + count over the pairs of two parallel arrays of
// offsets and byte counts (strips or tiles), read a piece at a time.
std::optional<uint64_t> TiffPairsEnd(FileWalk& walk, const TiffOrder& order, uint64_t offsets, uint64_t counts,
                                     uint64_t n, size_t offsetWidth, size_t countWidth) {
  constexpr uint64_t kPiece = 512;
  uint64_t end = 0;
  std::array<uint64_t, kPiece> starts{};
  // Entries are read 512 at a time, so no single read exceeds 512 × 8 = 4096 bytes. starts holds
  // one piece's offsets until their counts are read.
  for (uint64_t done = 0; done < n; done += kPiece) {
    const uint64_t m = std::min(kPiece, n - done);
    const ByteReader a = walk.Bytes(offsets + done * offsetWidth, static_cast<size_t>(m * offsetWidth));
    if (a.size() == 0) return std::nullopt;
    for (uint64_t i = 0; i < m; ++i) starts[i] = order.Get(a, static_cast<size_t>(i * offsetWidth), offsetWidth);
    const ByteReader b = walk.Bytes(counts + done * countWidth, static_cast<size_t>(m * countWidth));
    if (b.size() == 0) return std::nullopt;
    for (uint64_t i = 0; i < m; ++i) end = std::max(end, starts[i] + order.Get(b, static_cast<size_t>(i * countWidth), countWidth));
  }
  return end;
}

// Follows the IFD chain (and the IFDs that tags point to) and takes the
// largest end of any IFD, value, strip or tile.
std::optional<uint64_t> WalkTiff(FileWalk& walk, const ByteReader& first) {
  // "MM" means big-endian. The detector accepts only "MM" or "II", so anything else is read as
  // little-endian.
  const TiffOrder order{first.Equals(0, "MM")};
  constexpr size_t kMaxIfds = 256;
  constexpr uint64_t kMaxEntries = 4096;
  std::array<uint64_t, kMaxIfds> queue{};
  size_t queued = 0;
  queue[queued++] = order.Get(first, 4, 4);
  // 8 covers the header, so the end is at least 8.
  uint64_t end = 8;
  // IFDs are visited in the order they are queued. kMaxIfds caps how many can ever be queued,
  // which also bounds the work when IFDs point back at each other.
  for (size_t next = 0; next < queued; ++next) {
    const uint64_t ifd = queue[next];
    // An IFD below 8 would overlap the header, so the walk fails.
    if (ifd < 8) return std::nullopt;
    const ByteReader countBytes = walk.Bytes(ifd, 2);
    if (countBytes.size() != 2) return std::nullopt;
    const uint64_t entries = order.Get(countBytes, 0, 2);
    if (entries == 0 || entries > kMaxEntries) return std::nullopt;
    // Each entry is 12 bytes, followed by a 4-byte offset to the next IFD. With at most 4096
    // entries, one read is at most 49156 bytes.
    const ByteReader table = walk.Bytes(ifd + 2, static_cast<size_t>(entries * 12 + 4));
    if (table.size() == 0) return std::nullopt;
    end = std::max(end, ifd + 2 + entries * 12 + 4);
    // Strip/tile arrays: tag → (offset of values, count, width).
    struct Array { uint64_t at = 0, n = 0; size_t width = 0; };
    Array stripOffsets, stripCounts, tileOffsets, tileCounts;
    uint64_t jpegStart = 0, jpegLength = 0;
    for (uint64_t e = 0; e < entries; ++e) {
      const size_t at = static_cast<size_t>(e * 12);
      const auto tag = static_cast<uint16_t>(order.Get(table, at, 2));
      const auto type = static_cast<uint16_t>(order.Get(table, at + 2, 2));
      const uint64_t count = order.Get(table, at + 4, 4);
      const size_t width = TiffTypeSize(type);
      if (width == 0) continue;  // unknown type: its size is unknown, the value is skipped
      const uint64_t bytes = count * width;
      // A count larger than the limit cannot fit, so the walk fails rather than use it.
      if (count > walk.limit()) return std::nullopt;
      // Values of four bytes or fewer sit in the entry's own value field at ifd + 2 + at + 8.
      // Larger ones are at the offset stored in that field; for example, three 2-byte values (6
      // bytes) are out of line.
      const uint64_t valueAt = bytes <= 4 ? ifd + 2 + at + 8 : order.Get(table, at + 8, 4);
      end = std::max(end, valueAt + bytes);
      // Only 2- and 4-byte types, and 8-byte types 16 and 17, are taken as strip or tile arrays.
      const bool offsetType = width == 4 || width == 2 || (width == 8 && (type == 16 || type == 17));
      const Array array{valueAt, count, width};
      switch (tag) {
        case 273: if (offsetType) stripOffsets = array; break;
        case 279: if (offsetType) stripCounts = array; break;
        case 324: if (offsetType) tileOffsets = array; break;
        case 325: if (offsetType) tileCounts = array; break;
        // These two values are used only when they are stored inline in the entry.
        case 513: jpegStart = bytes <= 4 ? order.Get(table, at + 8, width) : 0; break;
        case 514: jpegLength = bytes <= 4 ? order.Get(table, at + 8, width) : 0; break;
        case 330: case 34665: case 34853: case 40965:  // SubIFDs, Exif, GPS, interoperability
          // An inline pointer queues one IFD, read as 2 or 4 bytes. An out-of-line array of 4-byte
          // values queues each value until the cap is reached. Other out-of-line widths queue
          // nothing.
          if (bytes <= 4 && queued < kMaxIfds) {
            queue[queued++] = order.Get(table, at + 8, width == 2 ? 2 : 4);
          } else if (width == 4) {
            for (uint64_t k = 0; k < count && queued < kMaxIfds; ++k) {
              const ByteReader v = walk.Bytes(valueAt + 4 * k, 4);
              if (v.size() != 4) return std::nullopt;
              queue[queued++] = order.Get(v, 0, 4);
            }
          }
          break;
        default: break;
      }
    }
    for (const auto& [offsets, counts] : {std::pair{stripOffsets, stripCounts}, std::pair{tileOffsets, tileCounts}}) {
      if (offsets.n == 0) continue;
      // Offsets with no matching count array, or a different count, make the whole walk fail.
      if (counts.n != offsets.n) return std::nullopt;
      const auto pairs = TiffPairsEnd(walk, order, offsets.at, counts.at, offsets.n, offsets.width, counts.width);
      if (!pairs) return std::nullopt;
      end = std::max(end, *pairs);
    }
    if (jpegStart != 0) end = std::max(end, jpegStart + jpegLength);
    // The next IFD of the chain; the table read above holds its offset.
    const uint64_t following = order.Get(table, static_cast<size_t>(entries * 12), 4);
    if (following != 0 && queued < kMaxIfds) queue[queued++] = following;
  }
  // An end past the walk's limit is no end, so MeasureTiff falls back.
  if (end > walk.limit()) return std::nullopt;
  return end;
}

// Header, colour mode data, image resources, layer and mask information, then
// the merged image: raw, or RLE with a table of byte counts per row.
std::optional<uint64_t> WalkPsd(FileWalk& walk, const ByteReader& header) {
  const uint16_t version = header.Be16(4);
  if (version != 1 && version != 2) return std::nullopt;  // 2: large document
  const uint64_t channels = header.Be16(12);
  const uint64_t height = header.Be32(14);
  const uint64_t width = header.Be32(18);
  const uint64_t depth = header.Be16(22);
  // A zero size, more than 56 channels, or a depth above 32 means this is not a document the walk
  // accepts.
  if (channels == 0 || channels > 56 || height == 0 || width == 0 || depth == 0 || depth > 32) return std::nullopt;
  uint64_t offset = 26;
  for (int section = 0; section < 3; ++section) {
    // The three sections each carry a length prefix. Version 2 widens only the third prefix to 8
    // bytes. For example, lengths 0, 100 and 0 give an offset of 26 + 4 + 104 + 4 = 138.
    const size_t lengthWidth = section == 2 && version == 2 ? 8 : 4;
    const ByteReader length = walk.Bytes(offset, lengthWidth);
    if (length.size() != lengthWidth) return std::nullopt;
    offset += lengthWidth + length.Be(0, lengthWidth);
    if (offset > walk.limit()) return std::nullopt;
  }
  const ByteReader compression = walk.Bytes(offset, 2);
  if (compression.size() != 2) return std::nullopt;
  offset += 2;
  const uint64_t rows = channels * height;
  // Raw data takes rows × ceil(width × depth / 8) bytes. For example, 3 channels × 100 rows at
  // width 101 and depth 8 give 300 × 101 = 30300 bytes.
  if (compression.Be16(0) == 0) return offset + rows * ((width * depth + 7) / 8);
  if (compression.Be16(0) != 1) return std::nullopt;  // zip: no stated length
  // Each row's byte count takes 2 bytes, or 4 in version 2.
  const size_t countWidth = version == 2 ? 4 : 2;
  if (rows * countWidth > walk.limit()) return std::nullopt;
  uint64_t data = 0;
  constexpr uint64_t kPiece = 4096;
  for (uint64_t done = 0; done < rows; done += kPiece) {
    const uint64_t m = std::min(kPiece, rows - done);
    const ByteReader counts = walk.Bytes(offset + done * countWidth, static_cast<size_t>(m * countWidth));
    if (counts.size() == 0) return std::nullopt;
    for (uint64_t i = 0; i < m; ++i) data += counts.Be(static_cast<size_t>(i * countWidth), countWidth);
  }
  // The file ends after the row-count table plus the sum of all row counts.
  return offset + rows * countWidth + data;
}

// A walked end that lies beyond what can be read is no end.
std::optional<uint64_t> Within(const FileWalk& walk, std::optional<uint64_t> end) {
  // WalkPsd's raw-data end is not checked against the limit, so it is checked here.
  return end && *end <= walk.limit() ? end : std::nullopt;
}

}  // namespace

uint64_t MeasureGif(ByteReader r, CarveContext& context) {
  // One extra sector above 128 MiB lets a file of up to 128 MiB be walked in full. The fallback
  // scans forward for the trailer, starting with the first sector.
  FileWalk walk(context, k128MiB + context.sectorSize);
  return WalkedOr(context, walk, WalkGif(walk), [&] {
    GifEnd end(context.sectorSize);
    return ScanAhead(context, r.bytes(), {.limit = k128MiB, .kind = EndKind::kStopping, .firstSectorFirst = true},
                     &end);
  });
}

uint64_t MeasureTiff(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k128MiB + context.sectorSize);
  return WalkedOr(context, walk, WalkTiff(walk, r), [&] { return MeasureToNextFile<k128MiB>(r, context); });
}

uint64_t MeasurePsd(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k128MiB + context.sectorSize);
  return WalkedOr(context, walk, Within(walk, WalkPsd(walk, r)), [&] { return MeasureToNextFile<k128MiB>(r, context); });
}

// Uses the file size stated at offset 2, capped at 128 MiB.
uint64_t MeasureBmp(ByteReader r, CarveContext&) { return std::min<uint64_t>(r.U32(2), k128MiB); }

uint64_t MeasureIcon(ByteReader r, CarveContext& context) {
  // A directory with no images is measured as one sector.
  if (r.U16(4) == 0) return context.sectorSize;
  const uint64_t directoryEnd = uint64_t{r.U16(4)} * 16 + 6;
  if (directoryEnd <= r.size()) {
    const size_t last = 6 + 16 * (size_t{r.U16(4)} - 1);
    // The detector already required a gapless chain, so the last entry's offset plus size is the
    // end.
    return uint64_t{r.U32(last + 12)} + r.U32(last + 8);
  }
  // A directory longer than the sector is read from the start of the file.
  const ByteReader head(ReadFileHead(context));
  // When the file's head cannot hold the whole directory, the result is one sector.
  if (head.size() == 0 || !head.Fits(0, directoryEnd)) return context.sectorSize;
  const size_t last = 6 + 16 * (size_t{r.U16(4)} - 1);
  return uint64_t{head.U32(last + 12)} + head.U32(last + 8);
}

// Each detector lists the bytes its format may have at offset 0. The number that follows equals
// how many such anchors are listed.
extern const AnchoredDetector kGifDetector{DetectGif, {{{0, 'G'}}}, 1};
extern const AnchoredDetector kBmpDetector{DetectBmp, {{{0, 'B'}}}, 1};
extern const AnchoredDetector kPsdDetector{DetectPsd, {{{0, '8'}}}, 1};
extern const AnchoredDetector kTiffDetector{DetectTiff, {{{0, 'M'}, {0, 'I'}}}, 2};
extern const AnchoredDetector kIconDetector{DetectIcon, {{{0, 0x00}}}, 1};

}  // namespace selvane
