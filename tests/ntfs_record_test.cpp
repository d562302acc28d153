// NTFS record access: geometry, update sequence repair, run lists, the
// attribute walk over damaged records, and following attribute lists.
#include <gtest/gtest.h>

#include <functional>

#include "engine/ntfs_record.h"
#include "engine/ntfs_volume_access.h"
#include "support/ntfs_builder.h"
#include "support/test_support.h"

namespace selvane {
namespace {

using test::EncodeRuns;
using test::MftRecordBuilder;
using test::MappingRun;

// A non-resident attribute header whose mapping pairs are `pairs`.
std::vector<uint8_t> AttributeWithPairs(const std::vector<uint8_t>& pairs) {
  // Builds a 0x40-byte zeroed header whose byte at 0x20, the low byte of the mapping-pairs offset,
  // is 0x40, so the pairs start right after the header and make up the rest of the buffer.
  std::vector<uint8_t> a(0x40, 0);
  a[0x20] = 0x40;
  a.insert(a.end(), pairs.begin(), pairs.end());
  return a;
}

// One decoding case: complete is the expected return value, and runs is the prefix of runs
// expected to be decoded before the list ends or breaks.
struct RunListCase {
  const char* what;
  std::vector<uint8_t> pairs;
  bool complete;
  std::vector<MftRun> runs;
};

// Each run header keeps the length-field size in its low nibble and the offset-field size in its
// high nibble. For example, 0x11 0x20 0x10 is a one-byte length of 32 and a one-byte delta of 16.
// 0xF0 is a signed -16. Header 0x01 has no offset field, so the run is sparse. 0x32 gives a length
// of 0x0100 = 256 and a delta of 00 00 FF, sign-extended to -65536. A damaged list still yields
// the runs read before the damage.
TEST(NtfsRunList, DecodesRunHeaders) {
  const std::vector<RunListCase> cases = {
      {"32 clusters at delta 16", {0x11, 0x20, 0x10, 0x00}, true, {{32, 16, false}}},
      {"5 clusters at delta -16", {0x11, 0x05, 0xF0, 0x00}, true, {{5, -16, false}}},
      {"sparse run has no offset field", {0x01, 0x08, 0x11, 0x04, 0x20, 0x00}, true, {{8, 0, true}, {4, 32, false}}},
      {"two-byte length and three-byte negative delta",
       {0x32, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x00},
       true,
       {{256, -65536, false}}},
      {"length field of size 0 ends the list as damaged", {0x11, 0x02, 0x05, 0x10, 0x00}, false, {{2, 5, false}}},
      {"field beyond the attribute", {0x11, 0x02, 0x05, 0x44, 0x01}, false, {{2, 5, false}}},
      {"no terminator", {0x11, 0x02, 0x05}, false, {{2, 5, false}}},
      {"nine-byte field", {0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> attribute = AttributeWithPairs(c.pairs);
    std::vector<MftRun> runs;
    // The return value says whether a terminator was reached cleanly; runs is filled either way.
    EXPECT_EQ(DecodeRunList(ByteReader(attribute), runs), c.complete);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].clusterCount, c.runs[i].clusterCount);
      EXPECT_EQ(runs[i].lcnDelta, c.runs[i].lcnDelta);
      EXPECT_EQ(runs[i].sparse, c.runs[i].sparse);
    }
  }
}

// Deltas accumulate: the first run starts at 100, the sparse run reports cluster 0 and leaves the
// base at 100, and the third run starts at 100 - 40 = 60.
TEST(NtfsRunList, AbsoluteClustersAndRebasedExtents) {
  // 10 clusters at 100, sparse 3, 5 clusters at 100 - 40 = 60 (a sparse run does not move the base).
  const std::vector<MftRun> runs = {{10, 100, false}, {3, 0, true}, {5, -40, false}};
  ExtentWalker walker(runs);
  ClusterExtent e;
  std::vector<std::pair<uint64_t, bool>> seen;
  while (walker.Next(e)) seen.push_back({e.firstCluster, e.sparse});
  EXPECT_FALSE(walker.damaged());
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, bool>>{{100, false}, {0, true}, {60, false}}));

  // A second extent counts from cluster 0 again; merged, it stays at its clusters.
  std::vector<MftRun> merged;
  int64_t last = 0;
  // last is shared by both calls. This lets the second extent's first delta, 500, which counts
  // from cluster 0, be rebased against where the first extent ended, so the walker still finds
  // cluster 500.
  ASSERT_TRUE(AppendExtentRuns(runs, merged, last));
  ASSERT_TRUE(AppendExtentRuns(std::vector<MftRun>{{7, 500, false}}, merged, last));
  ExtentWalker mergedWalker(merged);
  std::vector<uint64_t> firsts;
  while (mergedWalker.Next(e))
    if (!e.sparse) firsts.push_back(e.firstCluster);
  EXPECT_EQ(firsts, (std::vector<uint64_t>{100, 60, 500}));

  // A run before cluster 0 is damage, not a huge cluster number.
  const std::vector<MftRun> beforeZero = {{1, 4, false}, {1, -5, false}};
  ExtentWalker bad(beforeZero);
  ASSERT_TRUE(bad.Next(e));
  EXPECT_FALSE(bad.Next(e));
  EXPECT_TRUE(bad.damaged());
}

TEST(NtfsFixups, RepairsEveryStrideOfSmallAndLargeRecords) {
  // 1024 bytes make two 512-byte strides and 4096 bytes make eight.
  for (uint32_t size : {1024u, 4096u}) {
    SCOPED_TRACE(size);
    // Put resident data across every stride end so that a missed stride shows.
    std::vector<uint8_t> value(size - 0x200);
    // The repeating i * 7 + 3 pattern puts varied bytes at every stride end, so a stride left
    // unrepaired fails the comparison.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + 3);
    MftRecordBuilder builder(40, 1, size);
    builder.FileName({.name = u"f.bin"}).ResidentData(value);
    std::vector<uint8_t> stored = builder.Build();
    // Confirms that the stored form really differs from the plain one, so a round trip that did
    // nothing could not pass.
    ASSERT_NE(stored, builder.BuildPlain());
    ASSERT_EQ(ApplyFixups(stored), FixupState::kOk);
    EXPECT_EQ(stored, builder.BuildPlain());
  }
}

// Every stride end is compared with the sequence number, not only the first;
// an array that does not fit the record is invalid whatever the stride ends.
TEST(NtfsFixups, ChecksEveryStride) {
  // damage edits the stored record before checking. prefix limits how many bytes are checked,
  // while the full record size is still passed as the second argument.
  struct Case {
    const char* what;
    uint32_t size;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t prefix;  // bytes checked; 0 for the whole record
    FixupState expected;
  };
  // The last two bytes of a stride. With the 512-byte stride that eight strides in 4 KiB imply,
  // endOf(0) is 510 and endOf(1) is 1022.
  const auto endOf = [](size_t stride) { return (stride + 1) * kFixupStride - 2; };
  // Bytes 0x04-0x05 hold the update sequence array offset and 0x06-0x07 its entry count. A count
  // of 2 covers one stride, but 1 KiB needs 3. An offset of 0x01FE puts the array on the first
  // stride end. A prefix of 0x30 ends before the array.
  const Case cases[] = {
      {"intact 1 KiB", 1024, [](auto&) {}, 0, FixupState::kOk},
      {"intact 4 KiB", 4096, [](auto&) {}, 0, FixupState::kOk},
      {"first stride torn", 1024, [&](auto& r) { r[endOf(0)] ^= 1; }, 0, FixupState::kTorn},
      {"second stride torn", 1024, [&](auto& r) { r[endOf(1)] ^= 1; }, 0, FixupState::kTorn},
      {"last of eight strides torn", 4096, [&](auto& r) { r[endOf(7) + 1] ^= 1; }, 0, FixupState::kTorn},
      {"a torn stride outside the bytes given", 1024, [&](auto& r) { r[endOf(1)] ^= 1; }, 512, FixupState::kOk},
      {"a torn stride inside the bytes given", 4096, [&](auto& r) { r[endOf(2)] ^= 1; }, 2048, FixupState::kTorn},
      {"too few entries for the size", 1024, [](auto& r) { r[0x06] = 2; }, 0, FixupState::kInvalid},
      {"array at the end of the first stride", 1024, [](auto& r) { r[0x04] = 0xFE, r[0x05] = 0x01; }, 0,
       FixupState::kInvalid},
      {"array at an odd offset", 1024, [](auto& r) { r[0x04] = 0x31; }, 0, FixupState::kInvalid},
      {"array inside the header fields", 1024, [](auto& r) { r[0x04] = 0x20; }, 0, FixupState::kInvalid},
      {"bytes shorter than the array", 1024, [](auto&) {}, 0x30, FixupState::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record = MftRecordBuilder(40, 1, c.size).FileName({.name = u"a"}).Build();
    c.damage(record);
    // In the prefix cases, 512 bytes exclude the torn byte at 1022, while 2048 bytes include the
    // one at endOf(2) = 1534.
    const std::span<const uint8_t> bytes(record.data(), c.prefix == 0 ? record.size() : c.prefix);
    EXPECT_EQ(CheckFixups(bytes, record.size()), c.expected);
  }
  // A size that is not whole strides is never a record.
  const std::vector<uint8_t> record = MftRecordBuilder(40, 1, 1024).Build();
  // 1000 is not a multiple of 512.
  EXPECT_EQ(CheckFixups(std::span<const uint8_t>(record).first(1000)), FixupState::kInvalid);
}

// A torn record is still repaired (a record read by its position is taken as
// it is); an invalid one is left untouched.
TEST(NtfsFixups, RepairsTornRecordsAndLeavesInvalidOnesAlone) {
  MftRecordBuilder builder(40, 1, 1024);
  builder.FileName({.name = u"a"});
  std::vector<uint8_t> torn = builder.Build();
  // 1022 is the end of the second stride. It is still restored from the array, so the result
  // equals the plain record even though the state is kTorn.
  torn[1022] ^= 1;
  EXPECT_EQ(ApplyFixups(torn), FixupState::kTorn);
  EXPECT_EQ(torn, builder.BuildPlain());

  // A 1 KiB record read as if records were 4 KiB: the array has too few entries.
  std::vector<uint8_t> large(4096, 0);
  const std::vector<uint8_t> stored = builder.Build();
  std::copy(stored.begin(), stored.end(), large.begin());
  const std::vector<uint8_t> before = large;
  EXPECT_EQ(ApplyFixups(large), FixupState::kInvalid);
  EXPECT_EQ(large, before);
}

// Byte 0x40 is read as signed. A positive value counts clusters per record. A negative one gives
// 2^-n bytes, so 0xF6 (-10) gives 1024 and 0xF4 (-12) gives 4096. sectorsPerRecord is the record
// size over the sector size, and never less than one.
TEST(NtfsGeometry, RecordSizeFollowsTheBootSector) {
  struct Case {
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint8_t clustersPerRecord;
    bool ok;
    uint32_t recordSize, sectorsPerRecord;
  };
  const Case cases[] = {
      {512, 8, 0xF6, true, 1024, 2},   // 2^10
      {0, 8, 0xF6, true, 1024, 2},     // 0 bytes per sector means 512
      {4096, 1, 0x01, true, 4096, 1},  // one 4 KiB cluster per record
      {512, 8, 0xF4, true, 4096, 8},   // 4 KiB records on 512-byte sectors
      {512, 1, 0x00, true, 1024, 2},   // no usable field: 1 KiB on 512-byte sectors
      {4096, 1, 0xF6, true, 4096, 1},  // a record smaller than a sector: one sector
      {512, 128, 0xF6, false, 0, 0},   // 128 sectors per cluster is not read
      {512, 0, 0xF6, false, 0, 0},
      {512, 3, 0xF6, false, 0, 0},
      {1000, 1, 0xF6, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << "/" << int{c.sectorsPerCluster} << "/"
                                    << int{c.clustersPerRecord});
    std::vector<uint8_t> boot(512, 0);
    // The bytes-per-sector field at 0x0B is little-endian, low byte first.
    boot[0x0B] = static_cast<uint8_t>(c.bytesPerSector), boot[0x0C] = static_cast<uint8_t>(c.bytesPerSector >> 8);
    boot[0x0D] = c.sectorsPerCluster;
    boot[0x40] = c.clustersPerRecord;
    // The MFT cluster number is at 0x30; each case expects it back as 4.
    boot[0x30] = 4;
    NtfsGeometry g;
    ASSERT_EQ(ReadNtfsGeometry(boot, g), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(g.recordSize, c.recordSize);
    EXPECT_EQ(g.sectorsPerRecord, c.sectorsPerRecord);
    EXPECT_EQ(g.mftCluster, 4u);
  }
}

// The parse result is checked with EXPECT, so a wrong result is reported while the summary is
// still returned for further checks.
MftFileSummary Summarize(const std::vector<uint8_t>& plain, RecordParse expected) {
  MftFileSummary s;
  EXPECT_EQ(SummarizeFileRecord(plain, s), expected);
  return s;
}

// The bytes of the name are copied as they are. Tests compare them with Utf16Le output, so they
// are UTF-16LE bytes.
std::string NameOf(const MftFileSummary& s) { return std::string(s.fileName.name.begin(), s.fileName.name.end()); }

// Each code unit becomes its low byte then its high byte, so u"a" gives 'a' followed by a zero
// byte.
std::string Utf16Le(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

// The DOS name comes first, but the Win32 name is the one kept, along with its parent 40. A POSIX
// name followed by a DOS name keeps the POSIX one.
TEST(NtfsRecordSummary, NamesFollowTheWin32Rule) {
  auto dosThenWin32 = MftRecordBuilder(30, 0)
                          .FileName({.parent = 40, .name = u"LONGNA~1.TXT", .nameSpace = kFileNameDos})
                          .FileName({.parent = 40, .name = u"long name.txt", .nameSpace = kFileNameWin32})
                          .BuildPlain();
  MftFileSummary s = Summarize(dosThenWin32, RecordParse::Ok);
  EXPECT_EQ(s.fileName.parentRecord, 40u);
  EXPECT_EQ(NameOf(s), Utf16Le(u"long name.txt"));

  auto posixThenDos = MftRecordBuilder(30, 0)
                          .FileName({.name = u"posix", .nameSpace = kFileNamePosix})
                          .FileName({.name = u"POSIX~1", .nameSpace = kFileNameDos})
                          .BuildPlain();
  s = Summarize(posixThenDos, RecordParse::Ok);
  EXPECT_EQ(s.fileName.nameSpace, kFileNamePosix);
  EXPECT_EQ(NameOf(s), Utf16Le(u"posix"));
}

// The unnamed $DATA wins. Its empty resident value gives realSize 0 despite the file name's 99,
// and the named three-byte stream does not count. For non-resident data the size comes from the
// attribute, 10000.
TEST(NtfsRecordSummary, DataSizesAndEmptyResidentData) {
  MftFileSummary s = Summarize(MftRecordBuilder(30, 0)
                                   .FileName({.name = u"empty.txt", .realSize = 99})
                                   .ResidentData({})
                                   .ResidentData({1, 2, 3}, u"stream")
                                   .BuildPlain(),
                               RecordParse::Ok);
  EXPECT_TRUE(s.data.present);
  EXPECT_TRUE(s.data.resident);
  EXPECT_EQ(s.data.realSize, 0u);

  s = Summarize(MftRecordBuilder(30, 0)
                    .FileName({.name = u"big.bin"})
                    .NonResidentData({{3, 100}}, 10000)
                    .BuildPlain(),
                RecordParse::Ok);
  EXPECT_FALSE(s.data.resident);
  EXPECT_EQ(s.data.realSize, 10000u);
}

TEST(NtfsRecordSummary, DamagedRecordsAreRefusedNotRead) {
  const std::vector<uint8_t> good = MftRecordBuilder(30, 0)
                                        .FileName({.name = u"a.txt"})
                                        .ResidentData({'x'})
                                        .BuildPlain();
  // Byte 0x14 is the offset of the first attribute. Only its low byte is read, which is enough for
  // a value below 256.
  const uint32_t first = good[0x14];
  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    RecordParse expected;
  };
  // Offsets relative to first are fields of the first attribute: +4 its length, +0x10 the resident
  // value length. The +0x18 + 0x40 case treats that attribute as the file name with its value at
  // 0x18, so the byte is the name length. At 0x18, 0x1000 bytes in use exceeds 1024. At 0x14,
  // 0x03F0 puts the first attribute past the bytes in use.
  const Damage damages[] = {
      {"attribute length past the bytes in use", first + 4, {0xF8, 0xFF, 0, 0}, RecordParse::Damaged},
      {"attribute length read as negative 16 bits", first + 4, {0xF8, 0xFF, 0xFF, 0xFF}, RecordParse::Damaged},
      {"attribute length shorter than a header", first + 4, {0x08, 0, 0, 0}, RecordParse::Damaged},
      {"bytes in use beyond the record", 0x18, {0x00, 0x10, 0, 0}, RecordParse::Damaged},
      {"first attribute beyond the bytes in use", 0x14, {0xF0, 0x03}, RecordParse::Damaged},
      {"name length past the value", first + 0x18 + 0x40, {0xFF}, RecordParse::Damaged},
      {"resident value length past the attribute", first + 0x10, {0xFF, 0x0F, 0, 0}, RecordParse::Damaged},
      {"length 0 ends the walk", first + 4, {0, 0, 0, 0}, RecordParse::Ok},
      {"not a FILE record", 0, {'B', 'A', 'A', 'D'}, RecordParse::NotFile},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> record = good;
    std::copy(d.bytes.begin(), d.bytes.end(), record.begin() + static_cast<ptrdiff_t>(d.offset));
    MftFileSummary s;
    EXPECT_EQ(SummarizeFileRecord(record, s), d.expected);
  }
}

// A volume image on disk with its access values.
struct TestVolume {
  test::TempDir dir;
  DiskDevice device;
  NtfsVolumeAccess access;

  // Writes the image to a temporary file, opens it, and copies the geometry read from the image's
  // own boot sector. The MFT starts at mftCluster × sectorsPerCluster. access.device points at
  // this object's own device member, so a copied TestVolume would point at the original.
  explicit TestVolume(test::NtfsImageBuilder& image, std::vector<MftRun> mftRuns, uint64_t mftCluster) {
    const std::string path = dir / "volume.img";
    image.WriteTo(path);
    EXPECT_EQ(OpenImageFile(path, device), kSuccess);
    access.device = &device;
    NtfsGeometry g;
    EXPECT_TRUE(ReadNtfsGeometry(image.bytes(), g));
    access.bytesPerSector = g.bytesPerSector;
    access.sectorsPerCluster = g.sectorsPerCluster;
    access.recordSize = g.recordSize;
    access.sectorsPerRecord = g.sectorsPerRecord;
    access.mftFirstSector = mftCluster * g.sectorsPerCluster;
    access.mftRuns = std::move(mftRuns);
  }
};

TEST(NtfsVolumeAccessTest, MapsRecordsThroughTheMftRuns) {
  test::NtfsImageBuilder image(512, 1, 400, 16, 64);
  // With one sector per cluster and two sectors per record, each 8-cluster run holds records 0-3
  // and 4-7. The second run's delta of 100 places it at 116.
  TestVolume v(image, {{8, 16, false}, {8, 100, false}}, 16);  // clusters 16-23, then 116-123
  // Records 0-3 lie in the first run; record 4 starts the second.
  EXPECT_EQ(MftRecordSector(v.access, 3), 16u + 6);
  EXPECT_EQ(MftRecordSector(v.access, 4), 116u);
  // Beyond every run: the partition's first sector, which holds no FILE record.
  v.access.partitionFirstSector = 0;
  EXPECT_EQ(MftRecordSector(v.access, 8), 0u);
  std::vector<MftRun> runs;
  EXPECT_EQ(GetAttributeRuns(v.access, MftRecordSector(v.access, 8), kAttrData, runs), kNtfsNotFileRecord);

  // The formatted-volume rule: one run of 0 clusters is a contiguous MFT.
  v.access.mftRuns = {{0, 16, false}};
  EXPECT_EQ(MftRecordSector(v.access, 100), 0u);
  v.access.emptyRunMeansContiguous = true;
  EXPECT_EQ(MftRecordSector(v.access, 100), 16u + 200);
}

TEST(NtfsVolumeAccessTest, ReadsARecordThatCrossesIntoTheNextRun) {
  // 512-byte clusters and 1 KiB records: record 3 has one sector in each run.
  test::NtfsImageBuilder image(512, 1, 400, 16, 64);
  // The first run ends at sector 22, so record 3 at sector 16 + 6 has its first 512 bytes there.
  // The second run's delta of 184 gives sector 200 for the other half.
  auto record = MftRecordBuilder(3, 1).FileName({.name = u"split.txt"}).ResidentData({'o', 'k'}).Build();
  image.PutData(16 + 6, std::vector<uint8_t>(record.begin(), record.begin() + 512));
  image.PutData(200, std::vector<uint8_t>(record.begin() + 512, record.end()));
  TestVolume v(image, {{7, 16, false}, {9, 184, false}}, 16);
  std::vector<uint8_t> read(1024);
  ASSERT_EQ(ReadMftRecordByNumber(v.access, 3, read), kSuccess);
  // The result equals the stored form from Build(), with the fixups still in place.
  EXPECT_EQ(read, record);
  // The two runs cover 16 sectors, which is eight records, so record 20 is not a FILE record.
  EXPECT_EQ(ReadMftRecordByNumber(v.access, 20, read), kNtfsNotFileRecord);
}

TEST(NtfsVolumeAccessTest, ResidentDataResults) {
  test::NtfsImageBuilder image(512, 1, 400, 16, 16);
  image.PutRecord(1, MftRecordBuilder(1, 0).FileName({.name = u"empty"}).ResidentData({}).Build());
  image.PutRecord(2, MftRecordBuilder(2, 0).FileName({.name = u"three"}).ResidentData({7, 8, 9}).Build());
  image.PutRecord(3, MftRecordBuilder(3, 0).FileName({.name = u"far"}).NonResidentData({{1, 50}}, 10).Build());
  image.PutRecord(4, MftRecordBuilder(4, 0).FileName({.name = u"none"}).Build());
  TestVolume v(image, {{32, 16, false}}, 16);
  std::vector<uint8_t> buffer(1024);
  std::span<const uint8_t> data;
  // Empty resident data succeeds with size 0, which differs from the kNtfsNotResident returned for
  // non-resident data, for a record without $DATA, and for the never-written slot 9.
  EXPECT_EQ(ReadResidentData(v.access, MftRecordSector(v.access, 1), buffer, data), kSuccess);
  EXPECT_EQ(data.size(), 0u);
  EXPECT_EQ(ReadResidentData(v.access, MftRecordSector(v.access, 2), buffer, data), kSuccess);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(ReadResidentData(v.access, MftRecordSector(v.access, 3), buffer, data), kNtfsNotResident);
  EXPECT_EQ(ReadResidentData(v.access, MftRecordSector(v.access, 4), buffer, data), kNtfsNotResident);
  EXPECT_EQ(ReadResidentData(v.access, MftRecordSector(v.access, 9), buffer, data), kNtfsNotResident);  // empty slot

  std::vector<MftRun> runs;
  // A single run of one cluster at 50 decodes to lcnDelta 50. The record with no $DATA gives
  // kNtfsAttributeNotFound instead.
  EXPECT_EQ(GetAttributeRuns(v.access, MftRecordSector(v.access, 3), kAttrData, runs), kSuccess);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lcnDelta, 50);
  EXPECT_EQ(GetAttributeRuns(v.access, MftRecordSector(v.access, 4), kAttrData, runs), kNtfsAttributeNotFound);
}

// A file of three extents: the first in its base record 20, the others in
// extension records 21 and 22, reached through an attribute list.
class AttributeListTest : public testing::Test {
 protected:
  AttributeListTest() : image_(512, 1, 4000, 16, 32) {}

  // The entries are the types 0x10, 0x30 and 0x80, all in record 20, followed by two more 0x80
  // entries in records 21 and 22. The middle values 0, 4 and 10 line up with the base extent's 4
  // clusters and record 21's 6.
  std::vector<uint8_t> Entries() const {
    std::vector<uint8_t> e;
    for (auto part : {test::AttributeListEntry(0x10, 0, 20), test::AttributeListEntry(0x30, 0, 20),
                      test::AttributeListEntry(0x80, 0, 20), test::AttributeListEntry(0x80, 4, 21),
                      test::AttributeListEntry(0x80, 10, 22)})
      e.insert(e.end(), part.begin(), part.end());
    return e;
  }

  // base22 is the base reference written into record 22, so a test can make that record belong to
  // another file.
  void PutExtensions(uint64_t base22) {
    image_.PutRecord(21, MftRecordBuilder(21, 0).BaseRecord(20).NonResidentData({{6, 1000}}, 0, 4).Build());
    image_.PutRecord(22, MftRecordBuilder(22, 0).BaseRecord(base22).NonResidentData({{2, 3000}}, 0, 10).Build());
  }

  // A new volume is written from image_ on each call, so only records put before the call are
  // seen. The MFT is 64 clusters at 16, which is 32 records. Fixups are applied because
  // CollectAttributeRuns takes the plain base record.
  AttributeRuns Collect(const std::vector<uint8_t>& base) {
    TestVolume v(image_, {{64, 16, false}}, 16);
    std::vector<uint8_t> plain = base;
    EXPECT_EQ(ApplyFixups(plain), FixupState::kOk);
    AttributeRuns runs;
    EXPECT_EQ(CollectAttributeRuns(v.access, plain, kAttrData, runs), kSuccess);
    return runs;
  }

  static std::vector<uint64_t> FirstClusters(const AttributeRuns& runs) {
    std::vector<uint64_t> out;
    ExtentWalker walker(runs.runs);
    ClusterExtent e;
    while (walker.Next(e)) out.push_back(e.firstCluster);
    return out;
  }

  test::NtfsImageBuilder image_;
};

TEST_F(AttributeListTest, ResidentListGathersEveryExtent) {
  PutExtensions(20);
  auto base = MftRecordBuilder(20, 0)
                  .AttributeList(Entries())
                  .FileName({.name = u"fragments.bin"})
                  .NonResidentData({{4, 500}}, 12 * 512)
                  .Build();
  // The extents are 4 + 6 + 2 = 12 clusters, at 500, 1000 and 3000. realSize comes from the base
  // record's 12 × 512.
  AttributeRuns runs = Collect(base);
  EXPECT_TRUE(runs.complete);
  EXPECT_EQ(runs.realSize, 12u * 512);
  EXPECT_EQ(FirstClusters(runs), (std::vector<uint64_t>{500, 1000, 3000}));
  EXPECT_EQ(RunClusters(runs.runs), 12u);
}

TEST_F(AttributeListTest, NonResidentListIsReadFromItsClusters) {
  PutExtensions(20);
  std::vector<uint8_t> entries = Entries();
  image_.PutData(2000, entries);
  // Type 0x20 marks the attribute list. It is non-resident here, with one cluster at 2000 and its
  // size set to the length of the entries.
  auto base = MftRecordBuilder(20, 0)
                  .NonResidentData({{1, 2000}}, entries.size(), 0, 0x20)
                  .FileName({.name = u"fragments.bin"})
                  .NonResidentData({{4, 500}}, 12 * 512)
                  .Build();
  AttributeRuns runs = Collect(base);
  EXPECT_TRUE(runs.complete);
  EXPECT_EQ(FirstClusters(runs), (std::vector<uint64_t>{500, 1000, 3000}));
}

TEST_F(AttributeListTest, ReusedExtensionRecordIsNotFollowed) {
  PutExtensions(77);  // record 22 now belongs to file 77
  auto base = MftRecordBuilder(20, 0)
                  .AttributeList(Entries())
                  .FileName({.name = u"fragments.bin"})
                  .NonResidentData({{4, 500}}, 12 * 512)
                  .Build();
  // The mismatched base reference stops the walk at record 22, so the result is incomplete but
  // keeps the extents gathered before it.
  AttributeRuns runs = Collect(base);
  EXPECT_FALSE(runs.complete);
  EXPECT_EQ(FirstClusters(runs), (std::vector<uint64_t>{500, 1000}));
}

TEST_F(AttributeListTest, FirstExtentOutsideTheBaseRecord) {
  // The whole $DATA lives in extension records: the list is the only way to it.
  image_.PutRecord(21, MftRecordBuilder(21, 0).BaseRecord(20).NonResidentData({{4, 700}}, 8 * 512).Build());
  image_.PutRecord(22, MftRecordBuilder(22, 0).BaseRecord(20).NonResidentData({{4, 900}}, 0, 4).Build());
  std::vector<uint8_t> entries;
  for (auto part : {test::AttributeListEntry(0x30, 0, 20), test::AttributeListEntry(0x80, 0, 21),
                    test::AttributeListEntry(0x80, 4, 22)})
    entries.insert(entries.end(), part.begin(), part.end());
  // The base record has no $DATA. realSize, 8 × 512, comes from record 21, which holds the extent
  // starting at 0.
  auto base = MftRecordBuilder(20, 0).AttributeList(entries).FileName({.name = u"moved.bin"}).Build();
  AttributeRuns runs = Collect(base);
  EXPECT_TRUE(runs.complete);
  EXPECT_EQ(runs.realSize, 8u * 512);
  EXPECT_EQ(FirstClusters(runs), (std::vector<uint64_t>{700, 900}));
}

}  // namespace
}  // namespace selvane
