// exFAT directory entry sets: a File entry, its Stream Extension and its File
// Name entries, live or deleted, read from a directory's bytes and checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_reader.h"
#include "engine/exfat_boot_sector.h"

namespace selvane {

inline constexpr size_t kExFatEntrySize = 32;
inline constexpr uint32_t kExFatNameUnitsPerEntry = 15;
inline constexpr uint32_t kExFatMaxSecondaryCount = 18;  // a stream entry and 17 name entries

// Entry types; the high bit (InUse) is cleared when a set is deleted.
namespace exfat_type {
inline constexpr uint8_t EndOfDirectory = 0x00;
inline constexpr uint8_t InUse = 0x80;
inline constexpr uint8_t AllocationBitmap = 0x81;
inline constexpr uint8_t UpcaseTable = 0x82;
inline constexpr uint8_t VolumeLabel = 0x83;
inline constexpr uint8_t File = 0x85;
inline constexpr uint8_t StreamExtension = 0xC0;
inline constexpr uint8_t FileName = 0xC1;
inline constexpr uint8_t SecondaryBit = 0x40;  // set on every secondary entry type
}  // namespace exfat_type

// Byte offsets in the entries of a set.
namespace exfat_file {
inline constexpr size_t SecondaryCount = 1;
inline constexpr size_t SetChecksum = 2;
inline constexpr size_t Attributes = 4;
inline constexpr size_t CreateTimestamp = 8;
inline constexpr size_t ModifiedTimestamp = 12;
inline constexpr size_t AccessedTimestamp = 16;
inline constexpr size_t Create10ms = 20;
inline constexpr size_t Modified10ms = 21;
inline constexpr size_t CreateUtcOffset = 22;
inline constexpr size_t ModifiedUtcOffset = 23;
inline constexpr size_t AccessedUtcOffset = 24;
}  // namespace exfat_file
namespace exfat_stream {
inline constexpr size_t Flags = 1;        // bit 0 AllocationPossible, bit 1 NoFatChain
inline constexpr size_t NameLength = 3;
inline constexpr size_t NameHash = 4;
inline constexpr size_t ValidDataLength = 8;
inline constexpr size_t FirstCluster = 20;
inline constexpr size_t DataLength = 24;
}  // namespace exfat_stream
namespace exfat_name {
inline constexpr size_t Name = 2;
}  // namespace exfat_name
// The allocation bitmap entry of the root directory uses the stream's cluster and length offsets.
static_assert(exfat_stream::DataLength + 8 == kExFatEntrySize);
static_assert(exfat_name::Name + 2 * kExFatNameUnitsPerEntry == kExFatEntrySize);
static_assert(exfat_file::AccessedUtcOffset < kExFatEntrySize);

inline constexpr uint16_t kExFatDirectoryAttribute = 0x10;

struct ExFatEntrySet {
  bool deleted = false;
  uint16_t attributes = 0;
  uint64_t creationTime = 0;  // FILETIME, UTC when the entry gives its offset
  uint64_t writeTime = 0;
  uint64_t accessTime = 0;
  bool noFatChain = false;
  uint32_t firstCluster = 0;
  uint64_t validDataLength = 0;
  uint64_t dataLength = 0;
  std::string name;           // UTF-8
  uint32_t entryCount = 0;    // the File entry and its secondaries
  bool checksumOk = false;
  bool nameHashOk = false;

  bool IsDirectory() const { return (attributes & kExFatDirectoryAttribute) != 0; }
};

// The set checksum over `entries` bytes (the whole set), skipping the checksum
// field. With `asInUse` every entry's type is counted with its InUse bit set,
// as it was when the checksum was written (a deleted set clears those bits).
uint16_t ExFatSetChecksum(std::span<const uint8_t> entries, bool asInUse);

// The name hash of UTF-16 units, over their upper-case forms. The volume's
// up-case table is not read: ASCII, Latin-1, Greek and Cyrillic letters are
// folded, which is what the table holds for them.
uint16_t ExFatNameHash(std::u16string_view name);

// An exFAT timestamp (the FAT date in the high word, the time in the low one),
// its 10 ms units (0-199) and its UTC offset byte (bit 7 valid, 15-minute
// units in bits 0-6, signed) as FILETIME; 0 for an invalid date.
uint64_t ExFatTimeToFileTime(uint32_t timestamp, uint8_t tenMs, uint8_t utcOffset);

// Reads the entry set that starts at `offset` of a directory's bytes. A set is
// rejected when its File entry is neither live nor deleted, its secondary
// count is outside 2-18 or runs past the bytes, its entries mix live and
// deleted ones, the second entry is no Stream Extension, the name length is 0
// or needs more File Name entries than the set has, or the name entries are
// missing. Of the rest, a set is accepted when its checksum matches, or, when
// only the checksum fails, when the name hash matches too (every secondary
// entry was then already found consistent).
bool ParseExFatEntrySet(const ByteReader& directory, size_t offset, ExFatEntrySet& out);

// Clips a set's lengths to a volume: false (skip the set) when its data is
// larger than the cluster heap or, for a set with data, its first cluster lies
// outside the heap; a ValidDataLength above the DataLength is cut to it.
bool FitExFatSetToVolume(ExFatEntrySet& set, const ExFatGeometry& geometry);

// Calls `found` for each accepted set of a directory's bytes, in order, and
// skips a rejected entry one slot at a time. With `stopAtEnd` the walk ends
// at the first end-of-directory entry (type 0); the deep scan reads past it.
void ForEachExFatEntrySet(const ByteReader& directory, bool stopAtEnd,
                          const std::function<void(const ExFatEntrySet& set, size_t offset)>& found);

// True when some 32-byte slot of the sector begins an entry set that lies
// inside the sector and whose checksum matches (the deep scan's test for a
// directory sector; the name hash alone is not enough here).
bool IsExFatDirectorySector(std::span<const uint8_t> sector);

// The entry set a found record was made from, searched for from each slot of
// the first sector of `sectors` (a set may run into the sectors after it): the
// one with that first cluster and length whose name begins with `name` (a
// stored name may have been cut).
bool FindExFatEntrySet(const ByteReader& sectors, size_t firstSectorBytes, uint32_t firstCluster, uint64_t dataLength,
                       std::string_view name, ExFatEntrySet& out);

// The first cluster and length of the allocation bitmap named in a root
// directory's bytes; false when it has no such entry.
bool FindExFatBitmapEntry(const ByteReader& root, uint32_t& firstCluster, uint64_t& length);

}  // namespace selvane
