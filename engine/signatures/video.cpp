// RealMedia, ASF (Windows Media), Matroska and MXF.
#include <algorithm>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

// {75B22630-668E-11CF-A6D9-00AA0062CE6C} and {8CABDCA1-A947-11CF-8EE4-00C00C205365}
// as stored.
constexpr Pattern kAsfHeaderObject = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv;
constexpr Pattern kAsfFilePropertiesObject = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"sv;
constexpr Pattern kMxfPartitionPack = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\x00"sv;

CarveType DetectRealMedia(ByteReader r, CarveContext&) {
  return r.size() >= 4 && r.Equals(0, ".RMF") ? CarveType::kRealMedia : CarveType::kNone;
}

CarveType DetectAsf(ByteReader r, CarveContext&) {
  return r.size() >= 24 && r.Equals(0, kAsfHeaderObject) ? CarveType::kAsf : CarveType::kNone;
}

CarveType DetectMatroska(ByteReader r, CarveContext&) {
  return r.size() >= 16 && r.Equals(0, "\x1A\x45\xDF\xA3"sv) ? CarveType::kMatroska : CarveType::kNone;
}

CarveType DetectMxf(ByteReader r, CarveContext&) {
  return r.size() >= 16 && r.Equals(0, kMxfPartitionPack) ? CarveType::kMxf : CarveType::kNone;
}

// An empty index chunk closes the file.
class RealMediaEnd final : public EndTest {
 public:
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    // A marker after the next file start is that file's, not this one's.
    chunk = chunk.first(beforeCut);
    constexpr Pattern kMarker = "INDX\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00"sv;
    const size_t pos = FindFirst(chunk, kMarker);
    if (pos == kNotFound) return std::nullopt;
    return base + pos + kMarker.size();
  }
};

// An EBML element header: its identifier, the size of its data (nullopt when
// "unknown") and the length of the header itself.
struct EbmlHeader {
  uint32_t id = 0;
  std::optional<uint64_t> size;
  size_t length = 0;
};

std::optional<EbmlHeader> ReadEbmlHeader(const ByteReader& r) {
  EbmlHeader h;
  const uint8_t first = r.U8(0);
  size_t idLength = 1;
  while (idLength <= 4 && (first & (0x80 >> (idLength - 1))) == 0) ++idLength;
  if (idLength > 4 || !r.Fits(0, idLength + 1)) return std::nullopt;
  h.id = static_cast<uint32_t>(r.Be(0, idLength));
  const uint8_t sizeFirst = r.U8(idLength);
  size_t sizeLength = 1;
  while (sizeLength <= 8 && (sizeFirst & (0x80 >> (sizeLength - 1))) == 0) ++sizeLength;
  if (sizeLength > 8 || !r.Fits(idLength, sizeLength)) return std::nullopt;
  const uint64_t raw = r.Be(idLength, sizeLength);
  const uint64_t valueBits = 7 * sizeLength;
  const uint64_t value = raw & ((uint64_t{1} << valueBits) - 1);
  if (value != (uint64_t{1} << valueBits) - 1) h.size = value;
  h.length = idLength + sizeLength;
  return h;
}

bool IsSegmentChild(uint32_t id) {
  switch (id) {
    case 0x114D9B74: case 0x1549A966: case 0x1654AE6B: case 0x1F43B675: case 0x1C53BB6B:
    case 0x1941A469: case 0x1043A770: case 0x1254C367: case 0xEC: case 0xBF:
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kCluster = 0x1F43B675;

// What a Cluster holds: timestamp, silent tracks, position, previous size,
// blocks (simple, grouped, encrypted), and the Void and CRC-32 elements.
bool IsClusterChild(uint32_t id) {
  switch (id) {
    case 0xE7: case 0x5854: case 0xA7: case 0xAB: case 0xA3: case 0xA0: case 0xAF: case 0xEC: case 0xBF:
      return true;
    default:
      return false;
  }
}

// The end of a Cluster of unknown size (as live writers leave it) whose data
// begins at `offset`: after the last of its children, where an element that
// no Cluster holds begins (the next Cluster, Cues, or the next file).
std::optional<uint64_t> UnknownClusterEnd(FileWalk& walk, uint64_t offset) {
  while (true) {
    const ByteReader head = walk.UpTo(offset, 12);
    const auto child = head.size() == 0 ? std::nullopt : ReadEbmlHeader(head);
    if (!child || !IsClusterChild(child->id) || !child->size) return offset;
    if (*child->size > walk.limit()) return std::nullopt;
    offset += child->length + *child->size;
    if (offset > walk.limit()) return std::nullopt;
  }
}

// The EBML header, then the Segment: its size ends the file; a Segment of
// unknown size ends after the last of its top-level elements, a Cluster of
// unknown size among them after the last of its own children.
std::optional<uint64_t> WalkMatroska(FileWalk& walk) {
  const auto ebml = ReadEbmlHeader(walk.Bytes(0, 12));
  if (!ebml || ebml->id != 0x1A45DFA3 || !ebml->size) return std::nullopt;
  uint64_t offset = ebml->length + *ebml->size;
  const auto segment = ReadEbmlHeader(walk.Bytes(offset, 12));
  if (!segment || segment->id != 0x18538067) return std::nullopt;
  offset += segment->length;
  if (segment->size) {
    const uint64_t end = offset + *segment->size;
    return end <= walk.limit() ? std::optional<uint64_t>(end) : std::nullopt;
  }
  uint64_t children = 0;
  while (true) {
    const ByteReader head = walk.UpTo(offset, 12);
    const auto child = head.size() == 0 ? std::nullopt : ReadEbmlHeader(head);
    if (!child || !IsSegmentChild(child->id)) break;
    if (child->size) {
      offset += child->length + *child->size;
    } else {
      if (child->id != kCluster) return std::nullopt;
      const auto end = UnknownClusterEnd(walk, offset + child->length);
      if (!end) return std::nullopt;
      offset = *end;
    }
    ++children;
  }
  if (children == 0 || offset > walk.limit() || walk.cancelled()) return std::nullopt;
  return offset;
}

// KLV triplets (16-byte key, BER length, value) to the footer partition and
// what follows it (index segments, the random index pack).
std::optional<uint64_t> WalkMxf(FileWalk& walk) {
  uint64_t offset = 0;
  bool footer = false;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 25);
    if (head.size() != 25 || !head.Equals(0, "\x06\x0E\x2B\x34"sv)) break;
    uint64_t length = head.U8(16);
    size_t lengthBytes = 1;
    if (length >= 0x80) {
      lengthBytes = 1 + (length & 0x7F);
      if (lengthBytes > 9 || lengthBytes == 1) return std::nullopt;
      length = head.Be(17, lengthBytes - 1);
    }
    // Partition packs: 0D 01 02 01 01 <kind> at key byte 8; kind 04 is the footer.
    const bool partition = head.Equals(4, "\x02\x05\x01\x01\x0D\x01\x02\x01\x01"sv);
    const bool randomIndex = partition && head.U8(13) == 0x11;
    if (partition && head.U8(13) == 0x04) footer = true;
    if (length > walk.limit()) return std::nullopt;
    offset += 16 + lengthBytes + length;
    if (randomIndex) break;
  }
  if (!footer || offset > walk.limit() || walk.cancelled()) return std::nullopt;
  return offset;
}

bool IsRealMediaChunk(const ByteReader& id) {
  for (const std::string_view known : {".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD"})
    if (id.Equals(0, known)) return true;
  return false;
}

// The chunk chain from the .RMF header (identifier, size, version) through
// the data and index chunks.
std::optional<uint64_t> WalkRealMedia(FileWalk& walk) {
  uint64_t offset = 0;
  bool data = false;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 10);
    if (head.size() != 10 || !IsRealMediaChunk(head.Sub(0, 4))) break;
    const uint32_t size = head.Be32(4);
    if (size < 8) return std::nullopt;
    if (head.Equals(0, "DATA")) {
      data = true;
      // Packets (version, length, ...) fill the data chunk. When they end
      // before the size it states, the stream was written without going back
      // to fix the size, and the writer closed it with an empty 8-byte header.
      const uint64_t dataEnd = offset + size;
      uint64_t packet = offset + 18;
      while (packet < dataEnd) {
        const ByteReader p = walk.Bytes(packet, 4);
        if (p.size() != 4 || p.Be16(0) > 1 || p.Be16(2) < 12) break;
        packet += p.Be16(2);
      }
      if (packet < dataEnd) {
        const ByteReader close = walk.Bytes(packet, 8);
        if (close.size() != 8 || close.U64(0) != 0) return std::nullopt;
        offset = packet + 8;
        break;
      }
    }
    offset += size;
  }
  if (!data || offset > walk.limit() || walk.cancelled()) return std::nullopt;
  return offset;
}

// Top-level ASF objects (GUID as stored: its first four bytes tell them apart
// well enough next to the size check).
bool IsAsfTopLevelObject(const ByteReader& guid) {
  static constexpr std::string_view kKnown[] = {
      "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv,  // header
      "\x36\x26\xB2\x75\x8E\x66\xCF\x11"sv,  // data
      "\x90\x08\x00\x33\xB1\xE5\xCF\x11"sv,  // simple index
      "\xD3\x29\xE2\xD6\xDA\x35\xD1\x11"sv,  // index
      "\xF8\x03\xB1\xFE\xAD\x12\x64\x4C"sv,  // media object index
      "\xD0\x3F\xB7\x3C\x4A\x0C\x03\x48"sv,  // timecode index
  };
  for (const auto known : kKnown)
    if (guid.Equals(0, known)) return true;
  return false;
}

std::optional<uint64_t> WalkAsfObjects(FileWalk& walk) {
  uint64_t offset = 0;
  uint64_t objects = 0;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 24);
    if (head.size() != 24 || !IsAsfTopLevelObject(head)) break;
    const uint64_t size = head.U64(16);
    if (size < 24 || size > walk.limit()) return std::nullopt;
    offset += size;
    ++objects;
  }
  if (objects < 2 || offset > walk.limit() || walk.cancelled()) return std::nullopt;
  return offset;
}

}  // namespace

uint64_t MeasureRealMedia(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k6GiB + context.sectorSize);
  return WalkedOr(context, walk, WalkRealMedia(walk), [&] {
    RealMediaEnd end;
    return ScanAhead(context, r.bytes(), {.limit = k6GiB, .kind = EndKind::kStopping}, &end);
  });
}

uint64_t MeasureMatroska(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k64GiB + context.sectorSize);
  return WalkedOr(context, walk, WalkMatroska(walk), [&] { return MeasureToNextFile<k64GiB>(r, context); });
}

uint64_t MeasureMxf(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k6GiB + context.sectorSize);
  return WalkedOr(context, walk, WalkMxf(walk), [&] { return MeasureToNextFile<k6GiB>(r, context); });
}

uint64_t MeasureAsf(ByteReader r, CarveContext& context) {
  // The file properties object in the header gives the file size, unless the
  // file was written as a broadcast (size unknown while writing).
  const size_t found = FindFirst(r.bytes(), kAsfFilePropertiesObject, 30);
  if (found != kNotFound && r.Fits(found + 88, 4) && (r.U32(found + 88) & 1) == 0) {
    const uint64_t size = r.U64(found + 40);
    if (size != 0) return std::min(size, k256MiB);
  }
  // A broadcast file states no size: its objects are followed one by one.
  FileWalk walk(context, k256MiB + context.sectorSize);
  return WalkedOr(context, walk, WalkAsfObjects(walk), [&] { return MeasureToNextFile<k256MiB>(r, context); });
}

extern const DetectorSpec kRealMediaDetector{DetectRealMedia, {{{0, '.'}}}, 1};
extern const DetectorSpec kAsfDetector{DetectAsf, {{{0, 0x30}}}, 1};
extern const DetectorSpec kMatroskaDetector{DetectMatroska, {{{0, 0x1A}}}, 1};
extern const DetectorSpec kMxfDetector{DetectMxf, {{{0, 0x06}}}, 1};

}  // namespace selvane
