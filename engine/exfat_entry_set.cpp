/*
 * Reads and checks exFAT directory entry sets and converts their fields. ParseExFatEntrySet is the
 * core: it checks the File, Stream Extension and File Name entries and builds the name. It accepts
 * the set when either ExFatSetChecksum or ExFatNameHash matches the stored value.
 * ForEachExFatEntrySet, IsExFatDirectorySector and FindExFatEntrySet each scan bytes slot by slot
 * and call it at candidate offsets; they differ in what they require and when they stop.
 * FindExFatBitmapEntry reads the root's allocation bitmap entry directly, without parsing sets.
 */
#include "engine/exfat_entry_set.h"

#include "engine/fat_time.h"
#include "platform/text.h"

namespace selvane {
namespace {

// FILETIME counts 100 ns units, so a minute is 60 x 10,000,000 of them.
constexpr uint64_t kFileTimePerMinute = 600'000'000ull;

// Upper-cases one UTF-16 unit by fixed ranges. Lower-case letters lie 0x20 above their capitals,
// except 0x450-0x45F, which lie 0x50 above, and 0xFF, whose capital is 0x178. 0xF7 and 0x3C2 stay
// unchanged, as does every unit outside the ranges.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// A deleted entry keeps its type with bit 7 cleared; type 0 marks the end of a directory, not a
// deletion.
bool IsDeletedType(uint8_t type) { return type != 0 && (type & exfat_type::InUse) == 0; }

}  // namespace

uint16_t ExFatSetChecksum(std::span<const uint8_t> entries, bool asInUse) {
  uint16_t sum = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == exfat_file::SetChecksum || i == exfat_file::SetChecksum + 1) continue;
    uint8_t byte = entries[i];
    // Type bytes sit at each multiple of 32, so only those bytes get bit 7 back; a live set's
    // types already have it and sum the same either way.
    if (asInUse && i % kExFatEntrySize == 0) byte |= exfat_type::InUse;
    // Rotate the 16-bit sum right by one and add the byte: for example, sum 1 with byte 2 gives
    // 0x8000 + 0 + 2 = 0x8002.
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
  }
  return sum;
}

uint16_t ExFatNameHash(std::u16string_view name) {
  uint16_t hash = 0;
  for (char16_t unit : name) {
    const char16_t c = FoldCase(unit);
    // Each folded unit counts as two bytes, low then high, with the same rotate-and-add as the set
    // checksum.
    for (uint8_t byte : {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)})
      hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
  }
  return hash;
}

uint64_t ExFatTimeToFileTime(uint32_t timestamp, uint8_t tenMs, uint8_t utcOffset) {
  const auto date = static_cast<uint16_t>(timestamp >> 16);
  const auto time = static_cast<uint16_t>(timestamp & 0xFFFF);
  // A 10 ms count above 199 would be two seconds or more, so it is taken as 0.
  uint64_t value = FatCreationTimeToFileTime(date, time, tenMs <= 199 ? tenMs : 0);
  // Without the valid bit (bit 7), or for an invalid date, the value stays as stored.
  if (value == 0 || (utcOffset & 0x80) == 0) return value;
  // Seven bits, signed: local time = UTC + offset x 15 minutes.
  const int32_t quarters = (utcOffset & 0x40) ? static_cast<int32_t>(utcOffset & 0x7F) - 128 : utcOffset & 0x3F;
  // Example: 0x84 gives +4 quarters, so 60 minutes are subtracted to reach UTC; 0xFC gives 0x7C -
  // 128 = -4, so 60 minutes are added.
  const int64_t shift = int64_t{quarters} * 15 * static_cast<int64_t>(kFileTimePerMinute);
  return static_cast<uint64_t>(static_cast<int64_t>(value) - shift);
}

bool ParseExFatEntrySet(const ByteReader& directory, size_t offset, ExFatEntrySet& out) {
  const uint8_t type = directory.U8(offset);
  if (!directory.Fits(offset, kExFatEntrySize)) return false;
  // Only 0x85 (live) or 0x05 (deleted) pass, since setting bit 7 maps both to File.
  if ((type | exfat_type::InUse) != exfat_type::File) return false;
  const bool deleted = type != exfat_type::File;
  const uint32_t secondaries = directory.U8(offset + exfat_file::SecondaryCount);
  // A set needs at least a stream and one name entry; a name length byte of at most 255 needs 17
  // name entries, plus the stream.
  if (secondaries < 2 || secondaries > kExFatMaxSecondaryCount) return false;
  const size_t setBytes = size_t{secondaries + 1} * kExFatEntrySize;
  if (!directory.Fits(offset, setBytes)) return false;
  const ByteReader set = directory.Sub(offset, setBytes);

  // Every entry of the set: a secondary type, live or deleted like the File entry.
  for (uint32_t i = 1; i <= secondaries; ++i) {
    const uint8_t t = set.U8(i * kExFatEntrySize);
    if ((t & exfat_type::SecondaryBit) == 0 || ((t & exfat_type::InUse) == 0) != deleted) return false;
  }
  const ByteReader stream = set.Sub(kExFatEntrySize, kExFatEntrySize);
  if ((stream.U8(0) | exfat_type::InUse) != exfat_type::StreamExtension) return false;
  const uint32_t nameLength = stream.U8(exfat_stream::NameLength);
  // Name entries needed, rounded up: a 20-unit name needs 2, so the set must have at least 3
  // secondaries.
  const uint32_t nameEntries = (nameLength + kExFatNameUnitsPerEntry - 1) / kExFatNameUnitsPerEntry;
  if (nameLength == 0 || 1 + nameEntries > secondaries) return false;

  std::u16string name;
  name.reserve(nameLength);
  for (uint32_t e = 0; e < nameEntries; ++e) {
    const size_t at = size_t{2 + e} * kExFatEntrySize;
    if ((set.U8(at) | exfat_type::InUse) != exfat_type::FileName) return false;
    // The last name entry is read only up to nameLength, for example 5 of its 15 units for a
    // 20-unit name.
    for (uint32_t u = 0; u < kExFatNameUnitsPerEntry && name.size() < nameLength; ++u)
      name.push_back(static_cast<char16_t>(set.U16(at + exfat_name::Name + 2 * u)));
  }
  // A NUL within the length cuts the name there; a NUL at the very start leaves no name, and the
  // set is rejected.
  const size_t nul = name.find(u'\0');
  if (nul == 0) return false;
  if (nul != std::u16string::npos) name.resize(nul);

  ExFatEntrySet s;
  s.deleted = deleted;
  // The checksum is computed as if the set were live, so a deleted set whose only change is its
  // cleared type bits still matches.
  s.checksumOk = ExFatSetChecksum(set.bytes(), true) == set.U16(exfat_file::SetChecksum);
  s.nameHashOk = ExFatNameHash(name) == stream.U16(exfat_stream::NameHash);
  // Only when both checks fail is the set rejected; callers that need the checksum, such as
  // IsExFatDirectorySector, test checksumOk themselves.
  if (!s.checksumOk && !s.nameHashOk) return false;
  s.attributes = set.U16(exfat_file::Attributes);
  s.creationTime = ExFatTimeToFileTime(set.U32(exfat_file::CreateTimestamp), set.U8(exfat_file::Create10ms),
                                       set.U8(exfat_file::CreateUtcOffset));
  s.writeTime = ExFatTimeToFileTime(set.U32(exfat_file::ModifiedTimestamp), set.U8(exfat_file::Modified10ms),
                                    set.U8(exfat_file::ModifiedUtcOffset));
  s.accessTime =
      ExFatTimeToFileTime(set.U32(exfat_file::AccessedTimestamp), 0, set.U8(exfat_file::AccessedUtcOffset));
  // Bit 1 marks a file whose clusters follow one another with no FAT chain.
  s.noFatChain = (stream.U8(exfat_stream::Flags) & 0x02) != 0;
  s.firstCluster = stream.U32(exfat_stream::FirstCluster);
  s.validDataLength = stream.U64(exfat_stream::ValidDataLength);
  s.dataLength = stream.U64(exfat_stream::DataLength);
  s.name = Utf16ToUtf8(name);
  s.entryCount = secondaries + 1;
  out = std::move(s);
  return true;
}

bool FitExFatSetToVolume(ExFatEntrySet& set, const ExFatGeometry& geometry) {
  if (set.dataLength > geometry.HeapBytes()) return false;
  // The first cluster of an empty set is not checked.
  if (set.dataLength != 0 && !geometry.IsDataCluster(set.firstCluster)) return false;
  if (set.validDataLength > set.dataLength) set.validDataLength = set.dataLength;
  return true;
}

void ForEachExFatEntrySet(const ByteReader& directory, bool stopAtEnd,
                          const std::function<void(const ExFatEntrySet& set, size_t offset)>& found) {
  ExFatEntrySet set;
  size_t offset = 0;
  while (directory.Fits(offset, kExFatEntrySize)) {
    const uint8_t type = directory.U8(offset);
    if (type == exfat_type::EndOfDirectory && stopAtEnd) return;
    // Without stopAtEnd, a type-0 slot is neither File nor deleted, so the walk just steps past
    // it.
    if ((type == exfat_type::File || IsDeletedType(type)) && ParseExFatEntrySet(directory, offset, set)) {
      found(set, offset);
      // An accepted set's secondaries are skipped so they are not tried as sets of their own.
      offset += size_t{set.entryCount} * kExFatEntrySize;
    } else {
      offset += kExFatEntrySize;
    }
  }
}

bool IsExFatDirectorySector(std::span<const uint8_t> sector) {
  const ByteReader r(sector);
  ExFatEntrySet set;
  for (size_t offset = 0; r.Fits(offset, kExFatEntrySize); offset += kExFatEntrySize) {
    const uint8_t type = r.U8(offset);
    // The reader covers only this sector, so a set that runs past its end fails Fits; only sets
    // wholly inside the sector count.
    if ((type | exfat_type::InUse) == exfat_type::File && ParseExFatEntrySet(r, offset, set) && set.checksumOk)
      return true;
  }
  return false;
}

bool FindExFatEntrySet(const ByteReader& sectors, size_t firstSectorBytes, uint32_t firstCluster, uint64_t dataLength,
                       std::string_view name, ExFatEntrySet& out) {
  for (size_t offset = 0; offset < firstSectorBytes; offset += kExFatEntrySize) {
    // Only offsets in the first sector can start a set, but parsing may read on into the later
    // sectors. On false, `out` may still hold the last set that parsed without matching.
    if (ParseExFatEntrySet(sectors, offset, out) && out.firstCluster == firstCluster &&
        out.dataLength == dataLength && std::string_view(out.name).starts_with(name))
      return true;
  }
  return false;
}

bool FindExFatBitmapEntry(const ByteReader& root, uint32_t& firstCluster, uint64_t& length) {
  for (size_t offset = 0; root.Fits(offset, kExFatEntrySize); offset += kExFatEntrySize) {
    const uint8_t type = root.U8(offset);
    // Bitmap entries are looked for only before the end marker.
    if (type == exfat_type::EndOfDirectory) break;
    // Bit 0 of the flags names the second FAT's bitmap; the first one is the one in use.
    if (type == exfat_type::AllocationBitmap && (root.U8(offset + 1) & 1) == 0) {
      firstCluster = root.U32(offset + exfat_stream::FirstCluster);
      length = root.U64(offset + exfat_stream::DataLength);
      return true;
    }
  }
  return false;
}

}  // namespace selvane
