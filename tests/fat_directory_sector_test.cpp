// What counts as a FAT directory sector (it also ends a carved file).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/fat_directory_sector.h"
#include "engine/fat_time.h"
#include "engine/signatures/signature_rules.h"

namespace selvane {
namespace {

// A FAT date keeps the year since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in
// bits 0 to 4.
constexpr uint16_t kDate2020 = ((2020 - 1980) << 9) | (6 << 5) | 15;  // 15 June 2020
// A FAT time keeps the hours in bits 11 to 15, so noon sets only the hour field.
constexpr uint16_t kNoon = 12 << 11;

// A short entry with plausible times.
std::array<uint8_t, 32> ShortEntry(const char* name11, uint8_t attributes, uint32_t size, uint16_t cluster) {
  std::array<uint8_t, 32> e{};
  std::memcpy(e.data(), name11, 11);
  e[11] = attributes;
  // Offsets 14 and 22 hold the creation and write times, and offsets 16, 18 and 24 hold the
  // creation, access and write dates, each stored low byte first.
  for (size_t at : {14, 22}) e[at] = kNoon & 0xFF, e[at + 1] = kNoon >> 8;
  for (size_t at : {16, 18, 24}) e[at] = kDate2020 & 0xFF, e[at + 1] = kDate2020 >> 8;
  // Offset 26 holds the low 16 bits of the first cluster, and offset 28 holds the file size.
  e[26] = cluster & 0xFF, e[27] = cluster >> 8;
  std::memcpy(e.data() + 28, &size, 4);
  return e;
}

std::array<uint8_t, 32> LongEntry(uint8_t sequence, uint8_t checksum) {
  std::array<uint8_t, 32> e{};
  e[0] = sequence;
  // Only the low byte of each UTF-16 name character is set, across the three name fields of a long
  // entry; attribute 0x0F at offset 11 marks the entry as part of a long name.
  for (size_t i : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) e[i] = 'a';
  e[11] = 0x0F;
  e[13] = checksum;
  return e;
}

std::vector<uint8_t> SectorOf(std::initializer_list<std::array<uint8_t, 32>> entries) {
  std::vector<uint8_t> sector(512, 0);
  size_t at = 0;
  for (const auto& e : entries) std::memcpy(sector.data() + 32 * (at++), e.data(), 32);
  return sector;
}

TEST(FatDirectorySector, AcceptsEntriesAndRejectsLookAlikes) {
  const char* name = "REPORT  DOC";
  // The long-name entries must carry this checksum of the 11-byte short name for the checksum case
  // to pass and its flipped-bit variant to fail.
  const uint8_t sum = ShortNameChecksum(std::span(reinterpret_cast<const uint8_t*>(name), 11));
  auto deleted = ShortEntry("REPORT  DOC", 0x20, 100, 5);
  // A first byte of 0xE5 marks the entry as deleted, so it can still close a long name whose
  // checksum does not match.
  deleted[0] = 0xE5;

  auto tail = SectorOf({ShortEntry("A       TXT", 0x20, 10, 3)});
  // Byte 300 lies in entry 9, well after entry 1, whose zero first byte ends the directory, so
  // stray data there makes the sector a non-directory.
  tail[300] = 7;  // data after the end mark
  std::vector<uint8_t> pattern(512);
  // Every 32-byte slot reads as a name of 'A' and blanks with attribute 0x20 at offset 11, so each
  // slot looks like a file entry on its own, yet the whole sector must still be refused.
  for (size_t i = 0; i < 512; i += 4) pattern[i] = 'A', pattern[i + 1] = 0x20, pattern[i + 2] = 0x20, pattern[i + 3] = 0x20;

  const struct {
    const char* what;
    std::vector<uint8_t> sector;
    bool expected;
  } cases[] = {
      {"files and a volume label", SectorOf({ShortEntry("DISK       ", 0x08, 0, 0), ShortEntry("A       TXT", 0x20, 10, 3)}),
       true},
      {"a long name closed by its short entry", SectorOf({LongEntry(0x42, sum), LongEntry(0x01, sum),
                                                          ShortEntry("REPORT  DOC", 0x20, 100, 5)}),
       true},
      {"a long name closed by a deleted entry", SectorOf({LongEntry(0x41, 0x99), deleted}), true},
      {"a long name going on in the next sector", [&] {
         auto s = SectorOf({});
         // Entries numbered 16 down to 1 fill all 16 slots, so the short entry that closes the
         // name would lie in the next sector.
         for (size_t i = 0; i < 16; ++i) std::memcpy(s.data() + 32 * i, LongEntry(static_cast<uint8_t>(16 - i), sum).data(), 32);
         return s;
       }(), true},
      {"a long name with the wrong checksum", SectorOf({LongEntry(0x41, sum ^ 1), ShortEntry("REPORT  DOC", 0x20, 100, 5)}),
       false},
      {"an empty first entry", SectorOf({}), false},
      {"data after the end mark", tail, false},
      {"a single OEM letter in a short name", SectorOf({ShortEntry("GRO\xE1" "ED~1BIN", 0x20, 10, 3)}), true},
      {"a lower-case short name", SectorOf({ShortEntry("a       TXT", 0x20, 10, 3)}), false},
      {"a blank inside a name", SectorOf({ShortEntry("A B     TXT", 0x20, 10, 3)}), false},
      {"a live file dated 1985", [] {
         auto e = ShortEntry("A       TXT", 0x20, 10, 3);
         // Bytes 24 and 25 hold the write date: 0x21 is day 1 of month 1, and the high byte 10
         // shifted right once gives year 5, so 1 January 1985.
         e[24] = 0x21, e[25] = (5 << 1);
         return SectorOf({e});
       }(), false},
      {"a repeated 4-byte pattern", pattern, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFatDirectorySector(c.sector), c.expected) << c.what;
}

// A long name of `parts` entries and its short entry, from the start of a
// sector of `bytes` bytes, followed by another file.
std::vector<uint8_t> LongNameSector(uint8_t parts, size_t bytes) {
  const char* name = "REPORT~1DOC";
  const uint8_t sum = ShortNameChecksum(std::span(reinterpret_cast<const uint8_t*>(name), 11));
  std::vector<uint8_t> sector(bytes, 0);
  size_t at = 0;
  auto put = [&](const std::array<uint8_t, 32>& e) {
    // Entries that would run past the buffer are counted but not written, so a long name simply
    // stops at the end of the sector.
    if (at + 32 <= sector.size()) std::memcpy(sector.data() + at, e.data(), 32);
    at += 32;
  };
  // The first stored part has the highest number plus the 0x40 flag, and the rest count down to 1.
  // With 20 parts the first byte is 0x54, and all 20 parts plus two short entries fit in 1024
  // bytes.
  for (uint8_t part = parts; part >= 1; --part) put(LongEntry(part == parts ? (part | 0x40) : part, sum));
  put(ShortEntry(name, 0x20, 100, 5));
  put(ShortEntry("B       TXT", 0x20, 10, 9));
  return sector;
}

TEST(FatDirectorySector, LongNamesOfUpToTwentyPartsAreEntries) {
  const struct {
    uint8_t parts;
    size_t bytes;
    bool expected;
  } cases[] = {
      {18, 1024, true},  // 234 characters
      {19, 1024, true},  // up to 247
      {20, 1024, true},  // up to 255, the longest name
      {20, 512, true},   // its first 16 parts end the sector: the name goes on in the next
      {21, 1024, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> sector = LongNameSector(c.parts, c.bytes);
    // int{} prints the count as a number rather than as a character.
    EXPECT_EQ(IsFatDirectorySector(sector), c.expected) << int{c.parts} << " parts in " << c.bytes << " bytes";
    // The deep scan's sector test and the entry test agree on the first entry.
    EXPECT_EQ(IsPlausibleEntry(std::span<const uint8_t>(sector).first(32), {}), c.parts <= 20) << int{c.parts};
  }
}

TEST(FatDirectorySector, FatTimesConvertLikeSystemTimes) {
  // The date (10 << 9) | (1 << 5) | 1 is 1 January 1990 at midnight, and the expected value is in
  // 100-nanosecond units, like a system file time.
  EXPECT_EQ(FatDateTimeToFileTime((10 << 9) | (1 << 5) | 1, 0), 0x01B41E2A18D64000ull) << "1 January 1990";
  EXPECT_EQ(FatDateTimeToFileTime((41 << 9) | (2 << 5) | 30, 0), 0u) << "30 February";
  EXPECT_NE(FatDateTimeToFileTime((40 << 9) | (2 << 5) | 29, 0), 0u) << "29 February 2020";
  // The time field counts seconds in two-second steps, so 30 means 60 seconds, which is out of
  // range and gives 0.
  EXPECT_EQ(FatDateTimeToFileTime((40 << 9) | (1 << 5) | 1, 30), 0u) << "60 seconds";
  // 150 hundredths are 1.5 seconds, which is 15,000,000 units of 100 ns added to midnight.
  EXPECT_EQ(FatCreationTimeToFileTime((10 << 9) | (1 << 5) | 1, 0, 150), 0x01B41E2A18D64000ull + 15'000'000u)
      << "1.5 s of hundredths";
}

TEST(FileSystemStructure, RecognisesRecordsBootSectorsAndDirectories) {
  auto sector = [](std::string_view head) {
    // The 0x11 filler keeps the rest of the sector non-zero, so only the header bytes decide the
    // result.
    std::vector<uint8_t> s(512, 0x11);
    std::memcpy(s.data(), head.data(), head.size());
    return s;
  };
  EXPECT_TRUE(IsFileSystemStructure(sector("FILE0")));
  EXPECT_TRUE(IsFileSystemStructure(sector("INDX")));
  EXPECT_TRUE(IsFileSystemStructure(sector(std::string_view("\xEB\x58\x90MSWIN4.1", 11))));
  EXPECT_FALSE(IsFileSystemStructure(sector(std::string_view("\xEB\x58\x90MSWIN4.2", 11))));
  auto restart = sector("RSTR");
  EXPECT_FALSE(IsFileSystemStructure(restart));
  // "NTFS" in UTF-16 at offset 100 is what turns the "RSTR" sector into a recognised structure.
  std::memcpy(restart.data() + 100, "N\0T\0F\0S\0", 8);
  EXPECT_TRUE(IsFileSystemStructure(restart));
  EXPECT_TRUE(IsFileSystemStructure(SectorOf({ShortEntry("A       TXT", 0x20, 10, 3)})));
  EXPECT_FALSE(IsFileSystemStructure(std::vector<uint8_t>(512, 0)));
}

}  // namespace
}  // namespace selvane
