// exFAT entry sets and boot regions built byte by byte: each case pins one
// rule of what is accepted, what is clipped and what is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exfat_boot_sector.h"
#include "engine/exfat_entry_set.h"
#include "engine/fat_time.h"
#include "engine/file_system_probes.h"
#include "platform/text.h"

namespace selvane {
namespace {

// Writes `value` little-endian over `width` bytes, low byte first: Put(b, 0, 0x1234, 2) leaves
// 0x34 at b[0] and 0x12 at b[1].
void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The defaults describe a live, contiguous 3000-byte file at cluster 5; each test changes one
// field to break or probe one rule.
struct EntrySetFields {
  std::u16string name = u"Bericht.txt";
  uint8_t fileType = exfat_type::File;
  uint16_t attributes = 0x20;
  uint8_t flags = 0x03;  // AllocationPossible | NoFatChain
  uint32_t firstCluster = 5;
  uint64_t validDataLength = 3000;
  uint64_t dataLength = 3000;
  int secondaryCount = -1;  // -1: as the name needs
  int nameLength = -1;      // -1: the name's length
  bool deleted = false;
};

// The bytes of an entry set with a correct checksum and name hash.
std::vector<uint8_t> BuildSet(const EntrySetFields& s) {
  // Each name entry holds 15 UTF-16 units, rounded up: "Bericht.txt" (11 units) needs 1 entry, and
  // the 51-unit name of the first test needs 4.
  const uint32_t nameEntries = static_cast<uint32_t>((s.name.size() + 14) / 15);
  // By default the secondaries are the stream extension plus the name entries.
  const uint32_t secondaries = s.secondaryCount >= 0 ? static_cast<uint32_t>(s.secondaryCount) : 1 + nameEntries;
  // The buffer holds the file entry plus the larger of the declared and the needed secondaries, so
  // a too-small secondary count still leaves room to write every name entry.
  std::vector<uint8_t> b(size_t{1 + std::max(secondaries, 1 + nameEntries)} * 32, 0);
  b[0] = exfat_type::File;
  b[1] = static_cast<uint8_t>(secondaries);
  Put(b, exfat_file::Attributes, s.attributes, 2);
  // 2021-06-15 12:30:10 local, +1.5 s, UTC+2 (8 quarters, valid).
  const uint32_t stamp = (uint32_t{(41 << 9) | (6 << 5) | 15} << 16) | ((12 << 11) | (30 << 5) | 5);
  // The seconds field counts 2-second units, so 5 means 10 s; the year 41 counts from 1980.
  Put(b, exfat_file::CreateTimestamp, stamp, 4);
  Put(b, exfat_file::ModifiedTimestamp, stamp, 4);
  // 150 tens of milliseconds add 1.5 s to the creation time only.
  b[exfat_file::Create10ms] = 150;
  // Only the creation stamp gets a valid offset: the high bit marks it valid, and 8 quarter hours
  // make UTC+2. The modified stamp keeps no offset, which the first test expects to be read as it
  // stands.
  b[exfat_file::CreateUtcOffset] = 0x80 | 8;
  b[32] = exfat_type::StreamExtension;
  b[32 + exfat_stream::Flags] = s.flags;
  b[32 + exfat_stream::NameLength] = static_cast<uint8_t>(s.nameLength >= 0 ? s.nameLength : s.name.size());
  // The hash always covers the real name, even when `nameLength` is overridden, so a wrong length
  // is not hidden by a matching hash.
  Put(b, 32 + exfat_stream::NameHash, ExFatNameHash(s.name), 2);
  Put(b, 32 + exfat_stream::ValidDataLength, s.validDataLength, 8);
  Put(b, 32 + exfat_stream::FirstCluster, s.firstCluster, 4);
  Put(b, 32 + exfat_stream::DataLength, s.dataLength, 8);
  // Name entries start at the third entry (byte 64), with the units from byte 2; unused units of
  // the last entry stay zero.
  for (uint32_t e = 0; e < nameEntries; ++e) {
    const size_t at = size_t{2 + e} * 32;
    b[at] = exfat_type::FileName;
    for (size_t u = 0; u < 15 && e * 15 + u < s.name.size(); ++u) Put(b, at + 2 + 2 * u, s.name[e * 15 + u], 2);
  }
  // The type is set before the checksum so that a set whose first entry is not a file entry still
  // carries a correct checksum.
  b[0] = s.fileType;
  // The checksum covers only the declared set, clipped to the buffer: with a secondary count of 1
  // it spans 64 bytes and leaves the name entry out.
  const size_t setBytes = size_t{secondaries + 1} * 32;
  Put(b, exfat_file::SetChecksum, ExFatSetChecksum(std::span(b.data(), std::min(setBytes, b.size())), false), 2);
  // Clearing bit 7 of every entry after summing keeps the checksum of the in-use types, which the
  // deleted case must still accept.
  if (s.deleted)
    for (size_t at = 0; at < b.size(); at += 32) b[at] &= 0x7F;
  return b;
}

TEST(ExFatEntrySet, ReadsLiveAndDeletedSets) {
  EntrySetFields fields;
  fields.name = u"Ein sehr langer Name über drei Einträge, Страна.txt";
  for (bool deleted : {false, true}) {
    fields.deleted = deleted;
    ExFatEntrySet set;
    // The same set is parsed twice, once live and once with every in-use bit cleared.
    ASSERT_TRUE(ParseExFatEntrySet(ByteReader(BuildSet(fields)), 0, set)) << deleted;
    EXPECT_EQ(set.deleted, deleted);
    EXPECT_TRUE(set.checksumOk) << "a deleted set's checksum counts its types as in use";
    EXPECT_TRUE(set.nameHashOk);
    EXPECT_EQ(set.name, Utf16ToUtf8(fields.name));
    EXPECT_EQ(set.entryCount, 2u + 4u);
    EXPECT_TRUE(set.noFatChain);
    EXPECT_EQ(set.firstCluster, 5u);
    EXPECT_EQ(set.dataLength, 3000u);
    // 12:30:10 + 1.5 s local at UTC+2 is 10:30:11.5 UTC.
    EXPECT_EQ(set.creationTime, CalendarToFileTime(2021, 6, 15, 10, 30, 11) + 5'000'000);
    EXPECT_EQ(set.writeTime, CalendarToFileTime(2021, 6, 15, 12, 30, 10)) << "no valid offset: as it stands";
  }
}

TEST(ExFatEntrySet, RejectsOrAcceptsDamagedSets) {
  struct Case {
    const char* rule;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  // Builds a set from the default fields after one lambda has changed them.
  auto changed = [](auto change) {
    EntrySetFields s;
    change(s);
    return BuildSet(s);
  };
  // Returns a copy with the byte at `at` replaced.
  auto damaged = [](std::vector<uint8_t> b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  const std::vector<uint8_t> good = BuildSet({});
  // Flipping a hash bit without summing again makes both the hash and the checksum wrong.
  std::vector<uint8_t> badHashAndSum = damaged(good, 32 + exfat_stream::NameHash, good[32 + exfat_stream::NameHash] ^ 1);
  // The default set is 96 bytes (file, stream and one name entry); a set is accepted when either
  // its checksum or its name hash holds.
  const Case cases[] = {
      {"a good set", good, true},
      {"checksum wrong, name hash right: accepted", damaged(good, exfat_file::SetChecksum, good[2] ^ 0xFF), true},
      {"name hash wrong but checksum right: accepted", [&] {
         auto b = BuildSet({});
         b[32 + exfat_stream::NameHash] ^= 1;
         // Summing the first 96 bytes again after the flip leaves only the hash wrong.
         Put(b, exfat_file::SetChecksum, ExFatSetChecksum(std::span(b.data(), 96), false), 2);
         return b;
       }(), true},
      {"checksum and name hash both wrong", badHashAndSum, false},
      {"secondary count 1", changed([](EntrySetFields& s) { s.secondaryCount = 1; }), false},
      {"secondary count past the bytes", damaged(good, exfat_file::SecondaryCount, 18), false},
      {"name length 255 over one name entry", changed([](EntrySetFields& s) { s.nameLength = 255; }), false},
      {"name length 0", changed([](EntrySetFields& s) { s.nameLength = 0; }), false},
      {"second entry no stream extension", damaged(good, 32, 0xC1), false},
      {"live file entry with a deleted secondary", damaged(good, 64, 0x41), false},
      {"a primary entry in place of a name entry", damaged(good, 64, 0x85), false},
      {"not a file entry", damaged(good, 0, 0x83), false},
      {"a truncated set", std::vector<uint8_t>(good.begin(), good.end() - 32), false},
  };
  for (const Case& c : cases) {
    ExFatEntrySet set;
    EXPECT_EQ(ParseExFatEntrySet(ByteReader(c.bytes), 0, set), c.accepted) << c.rule;
  }
}

TEST(ExFatEntrySet, FitsLengthsToTheVolume) {
  ExFatGeometry g;
  g.bytesPerSector = 512;
  g.sectorsPerCluster = 8;
  // 512-byte sectors and 8 sectors per cluster give 4096-byte clusters.
  g.clusterCount = 100;  // 409,600 bytes of heap
  struct Case {
    const char* rule;
    uint32_t firstCluster;
    uint64_t valid, length;
    bool kept;
    uint64_t validAfter;
  };
  // Cluster numbers start at 2, so the 100 clusters are 2 to 101 and 102 lies past them; 409,601
  // is one byte more than the heap.
  const Case cases[] = {
      {"a plain file", 5, 3000, 3000, true, 3000},
      {"ValidDataLength above DataLength is cut to it", 5, 9000, 3000, true, 3000},
      {"DataLength larger than the heap", 5, 0, 409'601, false, 0},
      {"first cluster beyond the heap", 102, 10, 10, false, 0},
      {"first cluster 1", 1, 10, 10, false, 0},
      {"an empty file needs no cluster", 0, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    ExFatEntrySet set;
    set.firstCluster = c.firstCluster;
    set.validDataLength = c.valid;
    set.dataLength = c.length;
    EXPECT_EQ(FitExFatSetToVolume(set, g), c.kept) << c.rule;
    // Lengths are compared only for sets that are kept.
    if (c.kept) {
      EXPECT_EQ(set.validDataLength, c.validAfter) << c.rule;
    }
  }
}

TEST(ExFatEntrySet, DirectoryWalkSkipsDamageAndStopsAtTheEnd) {
  std::vector<uint8_t> dir;
  auto append = [&](const std::vector<uint8_t>& b) { dir.insert(dir.end(), b.begin(), b.end()); };
  // The walk has to step over entries that begin no file set.
  append(std::vector<uint8_t>(32, 0x81));  // an allocation bitmap entry
  EntrySetFields first;
  first.name = u"a.txt";
  append(BuildSet(first));
  auto broken = BuildSet({});
  broken[32 + exfat_stream::NameHash] ^= 1;  // checksum and hash both wrong
  append(broken);
  EntrySetFields deleted;
  deleted.name = u"b.bin";
  deleted.deleted = true;
  append(BuildSet(deleted));
  // A zero type byte ends the directory.
  append(std::vector<uint8_t>(32, 0));  // end of directory
  EntrySetFields after;
  after.name = u"c.bin";
  append(BuildSet(after));

  // The broken set is skipped both times and the deleted one is reported both times; only without
  // `stopAtEnd` does the walk go past the zero entry and find c.bin.
  for (bool stopAtEnd : {true, false}) {
    std::vector<std::string> names;
    ForEachExFatEntrySet(ByteReader(dir), stopAtEnd, [&](const ExFatEntrySet& s, size_t) { names.push_back(s.name); });
    const std::vector<std::string> expected =
        stopAtEnd ? std::vector<std::string>{"a.txt", "b.bin"} : std::vector<std::string>{"a.txt", "b.bin", "c.bin"};
    EXPECT_EQ(names, expected) << stopAtEnd;
  }
}

// A boot region of 512-byte sectors: boot sector, 10 zero sectors, checksum sector.
std::vector<uint8_t> BootRegion() {
  std::vector<uint8_t> r(12 * 512, 0);
  r[0] = 0xEB;
  r[1] = 0x76;
  r[2] = 0x90;
  for (size_t i = 0; i < 8; ++i) r[3 + i] = static_cast<uint8_t>("EXFAT   "[i]);
  // Sizes are in sectors: the heap starts at 4096 and holds 3584 clusters of 8 sectors, 28,672
  // sectors, so it ends exactly at the volume's 32,768.
  Put(r, exfat_boot::VolumeLength, 32768, 8);
  Put(r, exfat_boot::FatOffset, 2048, 4);
  Put(r, exfat_boot::FatLength, 64, 4);
  Put(r, exfat_boot::ClusterHeapOffset, 4096, 4);
  Put(r, exfat_boot::ClusterCount, 3584, 4);
  Put(r, exfat_boot::RootCluster, 5, 4);
  // Shifts 9 and 3 give 512-byte sectors and 8 sectors per cluster.
  r[exfat_boot::BytesPerSectorShift] = 9;
  r[exfat_boot::SectorsPerClusterShift] = 3;
  r[exfat_boot::NumberOfFats] = 1;
  r[510] = 0x55;
  r[511] = 0xAA;
  // The checksum covers the first 11 sectors and is repeated in each of the 128 words of sector
  // 11.
  const uint32_t sum = ExFatBootChecksum(r, 512);
  for (size_t at = 11 * 512; at < 12 * 512; at += 4) Put(r, at, sum, 4);
  return r;
}

TEST(ExFatBootRegion, ChecksFieldsAndChecksumAndFallsBackToTheBackup) {
  ExFatGeometry g;
  const auto good = BootRegion();
  ASSERT_TRUE(ParseExFatBootRegion(good, g));
  EXPECT_EQ(g.ClusterBytes(), 4096u);
  // Cluster 5 is the fourth heap cluster: 4096 + (5 − 2) × 8 = 4120.
  EXPECT_EQ(g.ClusterSector(5), 4096u + 3 * 8);

  struct Case {
    const char* rule;
    size_t offset;
    uint8_t value;
  };
  // Writing 1 into the third byte of a 4-byte field adds 65,536 to it; cluster shift 17 with
  // 512-byte sectors makes 64 MiB clusters; byte 300 breaks only the checksum.
  const Case damage[] = {
      {"sector shift 13", exfat_boot::BytesPerSectorShift, 13},
      {"sector shift 8", exfat_boot::BytesPerSectorShift, 8},
      {"cluster larger than 32 MiB", exfat_boot::SectorsPerClusterShift, 17},
      {"cluster heap past the volume", exfat_boot::ClusterCount + 2, 1},
      {"FAT past the cluster heap", exfat_boot::FatLength + 2, 1},
      {"root cluster outside the heap", exfat_boot::RootCluster, 1},
      {"a byte of the zero block", 20, 1},
      {"checksum over a changed byte", 300, 1},
  };
  for (const Case& c : damage) {
    auto bad = good;
    bad[c.offset] = c.value;
    EXPECT_FALSE(ParseExFatBootRegion(bad, g)) << c.rule;
    // Padding to 16,384 bytes (32 sectors) leaves room for a backup region in sectors 12 to 23,
    // zero for now.
    std::vector<uint8_t> volume(bad);
    volume.resize(16384, 0);
    EXPECT_EQ(ClassifyVolume(volume), FileSystemKind::Unknown) << c.rule;
    // The backup region (sectors 12-23) stands in for a damaged main one.
    std::copy(good.begin(), good.end(), volume.begin() + 12 * 512);
    EXPECT_EQ(ClassifyVolume(volume), FileSystemKind::ExFat) << c.rule;
  }
  EXPECT_STREQ(FileSystemKindName(FileSystemKind::ExFat), "exFAT");
}

}  // namespace
}  // namespace selvane
