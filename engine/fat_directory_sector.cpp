#include "engine/fat_directory_sector.h"

#include <algorithm>

#include "engine/fat_time.h"

namespace selvane {
namespace {

bool IsDeleted(const ByteReader& r, size_t offset) { return r.U8(offset) == kFatDeletedMark; }

bool IsDotPair(const ByteReader& r, size_t offset) {
  const size_t next = offset + kFatEntrySize;
  if (!r.Fits(next, kFatEntrySize)) return false;
  return r.U8(offset) == '.' && (r.U8(offset + 11) & kAttrDirectory) != 0 && r.U32(offset + 28) == 0 &&
         r.Equals(next, "..") && (r.U8(next + 11) & kAttrDirectory) != 0 && r.U32(next + 28) == 0;
}

// Step of the sector test for a short entry: a creation date, and printable
// name bytes without inner blanks. A byte above 0x7F may stand alone: 8.3
// names hold single OEM letters ("GRÖSSE", "CAFÉ"), not only double-byte pairs.
bool IsCleanShortEntry(const ByteReader& r, size_t offset) {
  const uint8_t attributes = r.U8(offset + 11);
  if (attributes == kAttrVolumeLabel) return true;
  if (FatCreationTimeToFileTime(r.U16(offset + 16), r.U16(offset + 14), r.U8(offset + 13)) == 0) return false;
  auto partIsClean = [&](size_t start, size_t length) {
    bool blankSeen = false;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t b = r.U8(offset + start + i);
      if (b < 0x20 || b == '.') return false;
      if (b == ' ') {
        blankSeen = true;
      } else if (blankSeen) {
        return false;
      }
    }
    return true;
  };
  return partIsClean(0, 8) && partIsClean(8, 3);
}

// Filler that repeats one 32-bit pattern looks like entries to the other tests.
bool IsRepeatedPattern(const ByteReader& r, size_t offset) {
  const uint32_t word = r.U32(offset + 13);
  return r.U32(offset + 17) == word && r.U32(offset + 21) == word && r.U32(offset + 25) == word &&
         r.U8(offset + 29) == r.U8(offset + 13) && r.U8(offset + 30) == r.U8(offset + 14);
}

// The shared entry test on the entry at `offset`, with the entry after it when
// the sector holds one (a "." entry passes with a ".." entry after it).
bool IsPlausibleAt(const ByteReader& r, size_t offset) {
  const size_t next = offset + kFatEntrySize;
  return IsPlausibleEntry(r.Span(offset, kFatEntrySize),
                          r.Fits(next, kFatEntrySize) ? r.Span(next, kFatEntrySize) : std::span<const uint8_t>());
}

}  // namespace

uint8_t ShortNameChecksum(std::span<const uint8_t> name11) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 11 && i < name11.size(); ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

bool IsDirectoryStartSector(std::span<const uint8_t> sector) { return IsDotPair(ByteReader(sector), 0); }

bool IsFatDirectorySector(std::span<const uint8_t> sector) {
  const ByteReader r(sector);
  if (sector.size() < kFatEntrySize) return true;
  const size_t entries = sector.size() / kFatEntrySize;
  size_t i = 0;
  while (i < entries) {
    const size_t offset = i * kFatEntrySize;
    if (r.U8(offset) == 0) {
      return i != 0 && std::all_of(sector.begin() + static_cast<ptrdiff_t>(offset), sector.end(),
                                   [](uint8_t b) { return b == 0; });
    }
    if (!IsPlausibleAt(r, offset) || IsRepeatedPattern(r, offset)) return false;
    if (r.U8(offset + 11) != kAttrLongName) {
      if (!IsCleanShortEntry(r, offset)) return false;
      ++i;
      continue;
    }
    // A long name: entries with the same checksum up to its short entry.
    const uint8_t checksum = r.U8(offset + 13);
    size_t j = i + 1;
    size_t following = 0;
    bool closed = false;
    for (; j < entries; ++j) {
      const size_t at = j * kFatEntrySize;
      if (!IsPlausibleAt(r, at) || IsRepeatedPattern(r, at)) return false;
      if (r.U8(at + 11) == kAttrLongName) {
        if (r.U8(at + 13) != checksum || ++following >= LongNameRun::kMaxParts) return false;
        continue;
      }
      const bool matches = IsDeleted(r, at) || ShortNameChecksum(r.Span(at, 11)) == checksum;
      if (!matches || !IsCleanShortEntry(r, at)) return false;
      closed = true;
      break;
    }
    if (!closed) return true;  // the name goes on in the next sector
    i = j + 1;
  }
  return true;
}

}  // namespace selvane
