// ZIP archives and the Office packages (ZIP files whose parts are named
// word/…, xl/… or ppt/…).
#include <algorithm>

#include <utility>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/inflate_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

constexpr Pattern kLocalHeader = "PK\x03\x04"sv;
constexpr Pattern kCentralHeader = "PK\x01\x02"sv;
constexpr Pattern kEndOfCentralDirectory = "PK\x05\x06"sv;
constexpr Pattern kDataDescriptor = "PK\x07\x08"sv;
constexpr Pattern kZip64End = "PK\x06\x06"sv;
constexpr Pattern kZip64Locator = "PK\x06\x07"sv;
constexpr uint32_t kWindowSectors = 4;
constexpr uint32_t kPackageCheckSectors = 20;

// The Office part that a name in a ZIP header starts, if any.
CarveType PartType(std::span<const uint8_t> name) {
  if (name.size() >= 5 && StartsWithNoCase(name, "word")) return CarveType::kWordPackage;
  if (name.size() >= 4 && StartsWithNoCase(name, "ppt")) return CarveType::kPowerPointPackage;
  if (name.size() >= 3 && StartsWithNoCase(name, "xl")) return CarveType::kExcelPackage;
  return CarveType::kNone;
}

// One kind of header searched through the window, each after the previous one.
struct HeaderSearch {
  Pattern signature;
  size_t nameOffset;   // from the signature to the name
  size_t minimumLeft;  // bytes a header needs before the window's end to hold a name
  size_t next = 0;
  bool done = false;

  // The type the next header's name decides (kNone: undecided).
  CarveType Step(std::span<const uint8_t> window, size_t endOfDirectory) {
    const size_t pos = FindFirst(window, signature, next);
    if (pos == kNotFound || pos > endOfDirectory || window.size() - pos < minimumLeft) {
      done = true;
      return CarveType::kNone;
    }
    next = pos + 1;
    if (pos + nameOffset >= window.size()) return CarveType::kNone;
    return PartType(window.subspan(pos + nameOffset));
  }
};

// Looks for the first Office part name in the headers of the file's first sectors.
CarveType CheckPackage(CarveContext& context) {
  const uint32_t sectorSize = context.sectorSize;
  const size_t windowBytes = size_t{kWindowSectors} * sectorSize + 4;
  auto window = context.DetectorBuffer(windowBytes);
  std::fill_n(window.begin(), 4, 0);
  for (uint32_t done = 0; done < kPackageCheckSectors; done += kWindowSectors) {
    if (done != 0) std::copy(window.end() - 4, window.end(), window.begin());
    if (!context.ReadFull(context.sectorUnderTest + done, kWindowSectors, window.subspan(4)))
      return CarveType::kNone;
    const size_t eocd = FindFirst(window, kEndOfCentralDirectory);
    const size_t bound = eocd == kNotFound ? window.size() : eocd;
    HeaderSearch local{kLocalHeader, 30, 4};
    HeaderSearch central{kCentralHeader, 46, 47};
    while (!local.done || !central.done) {
      if (!local.done)
        if (CarveType t = local.Step(window, bound); t != CarveType::kNone) return t;
      if (!central.done)
        if (CarveType t = central.Step(window, bound); t != CarveType::kNone) return t;
    }
  }
  return CarveType::kNone;
}

CarveType DetectPackage(ByteReader r, CarveContext& context) {
  if (r.size() < 31) return CarveType::kNone;
  if (!r.Equals(0, kLocalHeader) && !r.Equals(31, "[Content_Types].xml")) return CarveType::kNone;
  return CheckPackage(context);
}

CarveType DetectZip(ByteReader r, CarveContext&) {
  return r.size() >= 48 && r.Equals(0, kLocalHeader) ? CarveType::kZip : CarveType::kNone;
}

// The last end-of-central-directory record of the chunk that closes this
// archive (its central directory ends right before it, counted from the
// file's start), with its comment. Records of archives that follow are
// skipped; without such a record, the last one before the next file start.
class ZipEnd final : public EndTest {
 public:
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    const ByteReader r(chunk);
    size_t fallback = kNotFound;
    for (size_t pos = FindLast(chunk, kEndOfCentralDirectory); pos != kNotFound;
         pos = pos == 0 ? kNotFound : FindLast(chunk.first(pos + kEndOfCentralDirectory.size() - 1),
                                                kEndOfCentralDirectory)) {
      if (ClosesThisArchive(r, pos, base)) return RecordEnd(r, pos, base);
      if (fallback == kNotFound && pos < beforeCut) fallback = pos;
    }
    if (fallback == kNotFound) return std::nullopt;
    return RecordEnd(r, fallback, base);
  }

 private:
  static bool ClosesThisArchive(const ByteReader& r, size_t pos, uint64_t base) {
    const uint32_t directorySize = r.U32(pos + 12);
    const uint32_t directoryOffset = r.U32(pos + 16);
    if (directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
      return pos >= 20 && r.Equals(pos - 20, "PK\x06\x07"sv);  // ZIP64: the locator precedes the record
    return uint64_t{directoryOffset} + directorySize == base + pos;
  }
  static uint64_t RecordEnd(const ByteReader& r, size_t pos, uint64_t base) {
    const uint64_t comment = r.Fits(pos + 20, 2) ? r.U16(pos + 20) : 0;
    return base + pos + 22 + comment;
  }
};

// The compressed size of a local entry from its ZIP64 extra field (original
// size, then compressed size); nullopt when the field is missing or short.
std::optional<uint64_t> Zip64CompressedSize(const ByteReader& extra) {
  for (size_t at = 0; extra.Fits(at, 4);) {
    const uint16_t id = extra.U16(at), size = extra.U16(at + 2);
    if (id == 0x0001) {
      if (size < 16 || !extra.Fits(at + 4, 16)) return std::nullopt;
      return extra.U64(at + 12);
    }
    at += 4 + size_t{size};
  }
  return std::nullopt;
}

// The fields of a local header that tell where its data ends.
struct LocalEntry {
  uint16_t flags = 0, method = 0, extraLength = 0;
  uint32_t compressedSize = 0;
  uint64_t dataStart = 0;
};

// Where the data of a local entry ends, with its data descriptor when flag 8
// says one follows: a deflated stream is inflated to its end and the
// descriptor must give its CRC and sizes. Nullopt when that cannot be told.
std::optional<uint64_t> LocalDataEnd(FileWalk& walk, const LocalEntry& entry) {
  if ((entry.flags & 0x0008) == 0) {
    if (entry.compressedSize != 0xFFFFFFFF) return entry.dataStart + entry.compressedSize;
    const auto wide = Zip64CompressedSize(walk.Bytes(entry.dataStart - entry.extraLength, entry.extraLength));
    if (!wide || *wide > walk.limit()) return std::nullopt;
    return entry.dataStart + *wide;
  }
  // Only a deflated, unencrypted stream shows its own end.
  if (entry.method != 8 || (entry.flags & 0x0001) != 0) return std::nullopt;
  InflatedData inflated;
  const auto streamEnd = InflatedStreamEnd(walk, entry.dataStart, DeflateWrapper::kRaw, std::nullopt, &inflated);
  if (!streamEnd) return std::nullopt;
  const ByteReader descriptor = walk.UpTo(*streamEnd, 24);
  const size_t d = descriptor.Equals(0, kDataDescriptor) ? 4 : 0;
  if (!descriptor.Fits(d, 12) || descriptor.U32(d) != inflated.crc) return std::nullopt;
  const uint64_t packed = *streamEnd - entry.dataStart;
  if (descriptor.U32(d + 4) == packed && descriptor.U32(d + 8) == static_cast<uint32_t>(inflated.length))
    return *streamEnd + d + 12;
  if (descriptor.Fits(d, 20) && descriptor.U64(d + 4) == packed && descriptor.U64(d + 12) == inflated.length)
    return *streamEnd + d + 20;
  return std::nullopt;
}

// Local entries, the central directory, the ZIP64 end record and its locator
// when present, then the end-of-central-directory record and its comment. The
// end record must agree with the directory walked (entries, size, offset).
std::optional<uint64_t> WalkZip(FileWalk& walk) {
  uint64_t offset = 0;
  uint64_t entries = 0;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 30);
    if (head.size() == 0 || !head.Equals(0, kLocalHeader)) break;
    const LocalEntry entry{.flags = head.U16(6),
                           .method = head.U16(8),
                           .extraLength = head.U16(28),
                           .compressedSize = head.U32(18),
                           .dataStart = offset + 30 + head.U16(26) + head.U16(28)};
    const auto end = LocalDataEnd(walk, entry);
    if (!end || *end > walk.limit()) return std::nullopt;
    offset = *end;
    ++entries;
  }
  if (entries == 0) return std::nullopt;
  // An APK's signing block between the entries and the central directory: its
  // size before and after the pairs, then its magic.
  if (const ByteReader size = walk.Bytes(offset, 8); size.size() != 0 && !size.Equals(0, kCentralHeader)) {
    const uint64_t blockSize = size.U64(0);
    if (blockSize < 24 || blockSize > walk.limit()) return std::nullopt;
    const ByteReader tail = walk.Bytes(offset + 8 + blockSize - 24, 24);
    if (tail.size() == 0 || tail.U64(0) != blockSize || !tail.Equals(8, "APK Sig Block 42")) return std::nullopt;
    offset += 8 + blockSize;
  }
  const uint64_t directoryStart = offset;
  uint64_t listed = 0;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 46);
    if (head.size() == 0 || !head.Equals(0, kCentralHeader)) break;
    offset += 46 + uint64_t{head.U16(28)} + head.U16(30) + head.U16(32);
    ++listed;
  }
  if (listed == 0) return std::nullopt;
  const uint64_t directorySize = offset - directoryStart;
  bool wide = false;
  if (const ByteReader record = walk.Bytes(offset, 56); record.size() != 0 && record.Equals(0, kZip64End)) {
    if (record.U64(24) != listed || record.U64(40) != directorySize || record.U64(48) != directoryStart)
      return std::nullopt;
    if (record.U64(4) < 44 || record.U64(4) > walk.limit()) return std::nullopt;
    const uint64_t recordEnd = offset + 12 + record.U64(4);
    const ByteReader locator = walk.Bytes(recordEnd, 20);
    if (locator.size() == 0 || !locator.Equals(0, kZip64Locator) || locator.U64(8) != offset) return std::nullopt;
    offset = recordEnd + 20;
    wide = true;
  }
  const ByteReader last = walk.Bytes(offset, 22);
  if (last.size() == 0 || !last.Equals(0, kEndOfCentralDirectory)) return std::nullopt;
  // A field that does not fit 16 or 32 bits is all ones and told by the ZIP64 record.
  auto agrees = [wide](uint64_t field, uint64_t allOnes, uint64_t walked) {
    return field == (walked & allOnes) || (wide && field == allOnes);
  };
  if (!agrees(last.U16(10), 0xFFFF, listed) || !agrees(last.U32(12), 0xFFFFFFFF, directorySize) ||
      !agrees(last.U32(16), 0xFFFFFFFF, directoryStart))
    return std::nullopt;
  const uint64_t end = offset + 22 + last.U16(20);
  return end <= walk.limit() ? std::optional<uint64_t>(end) : std::nullopt;
}

// The extension of an OpenDocument file: a ZIP whose first entry is the
// stored "mimetype" naming the document type; empty for any other ZIP.
std::string_view OpenDocumentExtension(const ByteReader& r) {
  constexpr size_t kNameAt = 30;
  if (r.U16(8) != 0 || r.U16(26) != 8 || !r.Equals(kNameAt, "mimetype")) return {};
  const size_t data = kNameAt + 8 + r.U16(28);
  constexpr std::string_view kPrefix = "application/vnd.oasis.opendocument.";
  if (!r.Equals(data, kPrefix)) return {};
  const size_t kind = data + kPrefix.size();
  // The stored size tells the type apart from "text-template" and the like.
  const uint32_t size = r.U32(22);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"text", "odt"}, {"spreadsheet", "ods"}, {"presentation", "odp"}};
  for (const auto& [type, extension] : kTypes)
    if (size == kPrefix.size() + type.size() && r.Equals(kind, type)) return extension;
  return {};
}

// The archive's own structure, else its last end record before the next file.
uint64_t MeasureZipArchive(ByteReader r, CarveContext& context, uint64_t limit) {
  FileWalk walk(context, limit + context.sectorSize);
  return WalkedOr(context, walk, WalkZip(walk), [&] {
    ZipEnd end;
    return ScanAhead(context, r.bytes(), {.limit = limit, .kind = EndKind::kStopping, .firstSectorFirst = true}, &end);
  });
}

}  // namespace

uint64_t MeasurePackage(ByteReader r, CarveContext& context) { return MeasureZipArchive(r, context, kOfficeLimit); }

uint64_t MeasureZip(ByteReader r, CarveContext& context) {
  context.nameExtension = OpenDocumentExtension(r);
  return MeasureZipArchive(r, context, k4GiB);
}

extern const DetectorSpec kPackageDetector{DetectPackage, {{{0, 'P'}, {31, '['}}}, 2};
extern const DetectorSpec kZipDetector{DetectZip, {{{0, 'P'}}}, 1};

}  // namespace selvane
