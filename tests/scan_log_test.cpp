/*
 * Exercises CScanLog, which keeps a main file of fixed-size records written out in buffers of 200,
 * a "_Relation" text file that maps 64-bit folder keys to lists of record numbers, and a
 * "_DirInfo" file with one fixed-size entry per folder. Each test builds a log through NewRecord
 * and LinkRecord, then checks it through ListFolder, ListCategory, CountFilesBelow, GetFolderPath
 * and the files themselves. Reopening a log reloads its state from these three files. The free
 * functions for log names, relation text and finding a log's main file are checked here as well.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "results/categories.h"
#include "results/scan_history.h"
#include "results/scan_log.h"
#include "results/selected_types.h"
#include "support/data_dir.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;

// Depth 0 and item id 5. Root-level records in these tests are linked under this key, and lookups
// with key 0 reach it because no smaller key is present.
constexpr FolderKey kRootKey = MakeFolderKey(0, 5);

// The folder logs are opened in: the scan history's current one.
std::string ScanFolder() { return CScanHistory::Instance().GetScanFolder(); }

// Helpers that build records and read the log's files back; every test of the fixture gets its own
// data directory scope.
class ScanLogTest : public ::testing::Test {
 protected:
  // Appends a record and links it under parent; folders get a _DirInfo entry.
  uint32_t Add(CScanLog& log, FolderKey parent, const std::string& name, bool folder = false, uint32_t itemId = 0,
               uint32_t intact = 1) {
    // The returned reference is filled in here, before any further NewRecord call, because a later
    // call may write the buffer out (see the block-of-200 test).
    ScanLogRecord& r = log.NewRecord();
    r.IsFolder = folder ? 1 : 0;
    r.Intact = intact;
    r.ItemId = itemId;
    r.SetName(name);
    // The number is read from the record NewRecord just numbered, so it is the one LinkRecord must
    // file under parent.
    uint32_t number = r.RecordNumber;
    // Children of a folder are later linked under MakeFolderKey(depth + 1, itemId), so itemId is
    // what ties this folder to its contents; files pass 0.
    log.LinkRecord(parent, number, itemId, folder ? name.c_str() : nullptr);
    return number;
  }

  // Keeps listing order, so tests can check sorting as well as contents.
  static std::vector<std::string> Names(const std::vector<ScanLogRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.emplace_back(r.NameView());
    return names;
  }

  // Byte-exact copy of a file, used to compare the _Relation text whole.
  static std::string Text(const std::string& path) {
    auto bytes = test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // As a fixture member it is built before each test body and destroyed after it.
  test::DataDirScope data_;
};

// Record n lies at offset (n - 1) * kScanLogRecordSize; the buffer holds 200 records and is
// written only when record 201 is asked for.
TEST_F(ScanLogTest, RecordsAreNumberedFromOneAndWrittenInBlocksOf200) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "Fast_0_2026121095"), kSuccess);
  // MainPath is the scan folder string with the log name appended directly, with no separator
  // added in between.
  EXPECT_EQ(log.MainPath(), CScanHistory::Instance().GetScanFolder() + "Fast_0_2026121095");

  for (int i = 1; i <= 200; ++i) {
    ScanLogRecord& r = log.NewRecord();
    EXPECT_EQ(r.RecordNumber, static_cast<uint32_t>(i));
    r.SetName("f" + std::to_string(i));
  }
  EXPECT_EQ(fs::file_size(log.MainPath()), 0u) << "200 records still fit the buffer";
  log.NewRecord().SetName("f201");
  // Record 201 stays in the new buffer, so the file grows by exactly 200 records.
  EXPECT_EQ(fs::file_size(log.MainPath()), 200 * kScanLogRecordSize) << "record 201 wrote the full buffer";

  ScanLogRecord r;
  ASSERT_EQ(log.ReadRecord(201, r), kSuccess) << "a buffered record is readable";
  EXPECT_EQ(r.NameView(), "f201");
  // FlushLog writes the partly filled buffer, so the file ends after record 201.
  ASSERT_EQ(log.FlushLog(), kSuccess);
  EXPECT_EQ(fs::file_size(log.MainPath()), 201 * kScanLogRecordSize);

  auto bytes = test::ReadFile(log.MainPath());
  // Decodes the first kScanLogRecordSize bytes straight from disk, independently of ReadRecord.
  ScanLogRecord first = DecodeRecord(std::span<const uint8_t, kScanLogRecordSize>(bytes.data(), kScanLogRecordSize));
  EXPECT_EQ(first.RecordNumber, 1u) << "record 1 lies at offset 0";
  EXPECT_EQ(first.NameView(), "f1");
  // Numbers are 1-based and bounded by the record count, so 0 and count + 1 (here 202) are both
  // out of range.
  EXPECT_EQ(log.ReadRecord(0, r), kInvalidParameter);
  EXPECT_EQ(log.ReadRecord(202, r), kInvalidParameter);
}

// The name is prefix, start sector, '_', then year, month counted from 1 (tm_mon 11 gives 12),
// day, hour and a two-wide minute. For 9:05 the hour stays "9" and the minute becomes " 5", giving
// "202612109 5"; for 9:45 it is "20261210945".
TEST_F(ScanLogTest, LogNamesCarryTheStartSectorAndABlankPaddedMinute) {
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 11;
  at.tm_mday = 10;
  at.tm_hour = 9;
  at.tm_min = 5;
  EXPECT_EQ(MakeLogName(kFastLogPrefix, 2048, at), "Fast_2048_202612109 5");
  at.tm_min = 45;
  EXPECT_EQ(MakeLogName(kProNtfsLogPrefix, 0, at), "Pro_Ntfs_0_20261210945");
  // A negative start sector keeps its minus sign.
  EXPECT_EQ(MakeLogName(kCarvingLogPrefix, -1, at).substr(0, 13), "File_Type_-1_");
  // The two-argument form is checked only up to the sector's underscore.
  EXPECT_EQ(MakeLogName(kFastLogPrefix, 0).substr(0, 7), "Fast_0_");
}

// Keys appear in ascending order, each as " | key - [n,n]", and numbers keep the order they were
// linked in, so 5, linked last, still joins 0's list.
TEST_F(ScanLogTest, RelationFileIsTheExactText) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  for (int i = 0; i < 5; ++i) log.NewRecord();
  // The depth goes in the high 32 bits and the id in the low ones: 1 * 4294967296 + 2 =
  // 4294967298.
  EXPECT_EQ(MakeFolderKey(1, 2), 4294967298u);
  for (uint32_t n : {1u, 2u}) log.LinkRecord(0, n, 0, nullptr);
  for (uint32_t n : {3u, 4u}) log.LinkRecord(MakeFolderKey(1, 2), n, 0, nullptr);
  log.LinkRecord(0, 5, 0, nullptr);
  ASSERT_EQ(log.FlushLog(), kSuccess);
  EXPECT_EQ(Text(log.MainPath() + "_Relation"), " | 0 - [1,2,5] | 4294967298 - [3,4]");
}

// Each entry is the little-endian item id at offset 0, the record number at offset 4 and a
// zero-terminated name from offset 8. With 268-byte entries, 260 bytes follow offset 8. Leaving
// room for the terminator, at most 259 name bytes fit, and the two-byte character would occupy
// bytes 258 and 259 plus need a terminator at 260. It is therefore dropped whole, leaving 258
// bytes.
TEST_F(ScanLogTest, DirInfoEntriesAre268BytesWithTheNameCutAtACharacterBoundary) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  std::string longName = std::string(258, 'd') + "\xC3\xA9";  // 260 bytes: the last character does not fit
  Add(log, kRootKey, "Photos", true, 0x1234);
  Add(log, kRootKey, longName, true, 7);
  ASSERT_EQ(log.FlushLog(), kSuccess);
  auto bytes = test::ReadFile(log.MainPath() + "_DirInfo");
  // One entry per folder linked with a name, in link order.
  ASSERT_EQ(bytes.size(), 2 * kDirInfoEntrySize);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  // Photos was the first record, so its number is 1.
  EXPECT_EQ(bytes[4], 1) << "record number";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[8])), "Photos");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[kDirInfoEntrySize + 8])), std::string(258, 'd'));
}

// ParseRelationText keeps every complete "key - [list]" pair and drops damaged ones without
// failing.
TEST(RelationText, DamagedTextsKeepWhatIsWhole) {
  struct Case {
    const char* text;
    RelationMap expected;
  };
  // A key that is not a number reads as 0, as in " | x - [1]", and a trailing key with no list,
  // such as "9", is dropped. Empty items between commas are skipped, and -1 wraps to 0xFFFFFFFF.
  // Keys keep all 64 bits while items keep their low 32: 4294967297 becomes 1.
  const Case cases[] = {
      {"", {}},
      {"no items here", {}},
      {" | 0 - [1,2,5] | 4294967298 - [3,4]", {{0, {1, 2, 5}}, {4294967298u, {3, 4}}}},
      {" | 7 - [1] | 7 - [2,3]", {{7, {2, 3}}}},                  // a repeated key keeps the later list
      {" | 7 - [1,2] | 8 - [3,4", {{7, {1, 2}}}},                 // a cut item at the end
      {" | 7 - []", {}},                                          // lists are never empty
      {" | 7 - [1,,2]", {{7, {1, 2}}}},
      {" | 7 - [-1]", {{7, {0xFFFFFFFFu}}}},
      {" | 18446744073709551615 - [4294967297]", {{UINT64_MAX, {1}}}},  // numbers keep their low 32 bits
      {" | x - [1] | 9", {{0, {1}}}},
  };
  for (const Case& c : cases) {
    RelationMap parsed;
    ParseRelationText(c.text, parsed);
    EXPECT_EQ(parsed, c.expected) << c.text;
  }
  // Formatting and parsing again gives back the same map.
  RelationMap map{{0, {1, 2, 5}}, {MakeFolderKey(1, 2), {3, 4}}};
  RelationMap again;
  ParseRelationText(FormatRelationText(map), again);
  EXPECT_EQ(again, map);
}

// Queries on a log with no records succeed and give nothing; CountFilesBelow sets its output to 0
// rather than leaving the 9.
TEST_F(ScanLogTest, EmptyLogsAndUnknownKeysListNothing) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  std::vector<ScanLogRecord> out;
  EXPECT_EQ(log.ListFolder(0, out), kSuccess);
  EXPECT_TRUE(out.empty());
  uint32_t count = 9;
  EXPECT_EQ(log.CountFilesBelow(0, count), kSuccess);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(log.ListCategory(std::string(kPictureList), out), kSuccess);
  EXPECT_TRUE(out.empty());

  Add(log, kRootKey, "a.txt");
  ASSERT_EQ(log.FlushLog(), kSuccess);
  std::string before = Text(log.MainPath() + "_Relation");
  // Depth 3 with item id 99 was never linked.
  EXPECT_EQ(log.ListFolder(MakeFolderKey(3, 99), out), kSuccess);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.Relation().size(), 1u) << "a lookup adds no key";
  // The flush after the lookup writes the same relation text as before it.
  ASSERT_EQ(log.FlushLog(), kSuccess);
  EXPECT_EQ(Text(log.MainPath() + "_Relation"), before);
}

// Files come before folders, and each group is sorted by name regardless of case: a.txt, b.txt,
// C.txt, then Alpha, zeta.
TEST_F(ScanLogTest, FolderListingsPutFilesFirstAndSortNamesIgnoringCase) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  Add(log, kRootKey, "zeta", true, 30);
  Add(log, kRootKey, "b.txt");
  Add(log, kRootKey, "Alpha", true, 31);
  Add(log, kRootKey, "C.txt");
  Add(log, kRootKey, "a.txt");
  std::vector<ScanLogRecord> out;
  ASSERT_EQ(log.ListFolder(0, out), kSuccess) << "key 0 is the smallest key, the root";
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.txt", "b.txt", "C.txt", "Alpha", "zeta"}));
}

// A record with Intact 0 and a picture extension is left out of ListFolder and ListCategory, yet
// CountFilesBelow still counts it. Damaged files of other types, or with no extension, stay
// listed.
TEST_F(ScanLogTest, DamagedPicturesAreHiddenButCounted) {
  struct Case {
    const char* name;
    uint32_t intact;
    bool listed;
  };
  const Case cases[] = {
      {"IMG_1.JPG", 0, false}, {"IMG_1.JPG", 1, true}, {"shot.jp", 0, true},  // "jp" is no picture type
      {"notes.txt", 0, true},  {"readme", 0, true},    {"odd.", 0, true},
  };
  for (const Case& c : cases) {
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
    uint32_t folder = Add(log, kRootKey, "DCIM", true, 40);
    (void)folder;
    // The file goes inside DCIM: depth 1, DCIM's item id 40.
    Add(log, MakeFolderKey(1, 40), c.name, false, 0, c.intact);
    std::vector<ScanLogRecord> inFolder, inCategory;
    ASSERT_EQ(log.ListFolder(MakeFolderKey(1, 40), inFolder), kSuccess);
    // The filter combines three parts with '|', so every case's file falls under one of them.
    ASSERT_EQ(log.ListCategory(std::string(kPictureList) + "|.other|" + std::string(kDocumentList), inCategory),
              kSuccess);
    uint32_t count = 0;
    ASSERT_EQ(log.CountFilesBelow(0, count), kSuccess);
    EXPECT_EQ(inFolder.size(), c.listed ? 1u : 0u) << c.name << " intact " << c.intact;
    EXPECT_EQ(inCategory.size(), c.listed ? 1u : 0u) << c.name << " intact " << c.intact;
    EXPECT_EQ(count, 1u) << c.name;
    // Closing the log and deleting the scan folder lets the next case open "log" empty.
    log.CloseLog();
    fs::remove_all(CScanHistory::Instance().GetScanFolder());
  }
}

// Extensions are compared whole and regardless of case. ".other" takes files whose extension is in
// no category, including files with no extension.
TEST_F(ScanLogTest, CategoriesMatchWholeExtensionsIgnoringCase) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  for (const char* name : {"readme", "a.xyz", "a.jp", "IMG.JPG", "song.mp3", "movie.rmvb", "b.OTHER"})
    Add(log, kRootKey, name);
  Add(log, kRootKey, "photos.jpg", true, 50);  // folders are never listed

  SelectedTypes other;
  // Registering the last type option builds a filter that selects the same files as ".other".
  RegisterTypeOption(other, TypeOptions().back());
  struct Case {
    std::string filter;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {std::string(kPictureList), {"IMG.JPG"}},
      {".other", {"readme", "a.xyz", "a.jp", "b.OTHER"}},
      {PatternToFilter(BuildCategoryFilter(other)), {"readme", "a.xyz", "a.jp", "b.OTHER"}},
      {PatternToFilter("*.jpg|*.mp3"), {"IMG.JPG", "song.mp3"}},
      {std::string(AllCategoriesFilter()), {"IMG.JPG", "song.mp3", "movie.rmvb"}},
      {"*.JPG", {"IMG.JPG"}},
      {"*.rm", {}},  // not a part of "rmvb"
  };
  for (const Case& c : cases) {
    std::vector<ScanLogRecord> out;
    ASSERT_EQ(log.ListCategory(c.filter, out), kSuccess);
    auto names = Names(out);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.expected) << c.filter;
    EXPECT_EQ(names.size(), c.expected.size());
  }
}

// With 6000 different extensions, *.q17 must not also take q170 or q1700. ".other" takes every
// file whose extension is in no category.
TEST_F(ScanLogTest, ManyDistinctExtensionsAreEachTestedRightly) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  for (int i = 0; i < 6000; ++i) Add(log, kRootKey, "x.q" + std::to_string(i));
  std::vector<ScanLogRecord> out;
  // q17 matches one file and ".other" takes the other 5999, so all 6000 are listed once.
  ASSERT_EQ(log.ListCategory("*.q17|*.other", out), kSuccess);
  EXPECT_EQ(out.size(), 6000u);
  out.clear();
  ASSERT_EQ(log.ListCategory("*.q17|*.q5999", out), kSuccess);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"x.q17", "x.q5999"}));
}

// Once the main file is 128 MiB or more, ".other" lists nothing, while named categories are still
// searched.
TEST_F(ScanLogTest, LogsOf128MiBOrMoreListNoOtherFiles) {
  std::string path;
  {
    // Leaving this block destroys the log, and the reopen below still finds both records, so
    // destruction writes buffered records out.
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "big"), kSuccess);
    Add(log, kRootKey, "a.xyz");
    Add(log, kRootKey, "b.jpg");
    std::vector<ScanLogRecord> out;
    ASSERT_EQ(log.ListCategory(".other", out), kSuccess);
    EXPECT_EQ(Names(out), std::vector<std::string>{"a.xyz"});
    path = log.MainPath();
  }
  fs::resize_file(path, 128ull << 20);  // sparse: the records past the first two are zeros
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "big"), kSuccess);
  std::vector<ScanLogRecord> out;
  ASSERT_EQ(log.ListCategory(".other", out), kSuccess);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(log.ListCategory(std::string(kPictureList), out), kSuccess);
  EXPECT_EQ(Names(out), std::vector<std::string>{"b.jpg"});
}

// The callback runs after each block of 200 records scanned, with scanned * 100 / total: 200 of
// 450 gives 44, 400 gives 88 and 450 gives 100. Returning kScanStopCode ends the search, and
// ListCategory returns that code while keeping the matches found so far.
TEST_F(ScanLogTest, ProgressCallbackStopsTheSearchAfterABlock) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  for (int i = 0; i < 450; ++i) Add(log, kRootKey, "p" + std::to_string(i) + ".jpg");
  std::vector<int32_t> reports;
  log.SetQueryProgress([&](int32_t percent) {
    reports.push_back(percent);
    return kScanStopCode;
  });
  std::vector<ScanLogRecord> out;
  EXPECT_EQ(log.ListCategory(std::string(kPictureList), out), kScanStopCode);
  EXPECT_EQ(reports, std::vector<int32_t>{44});  // 200 of 450 records
  EXPECT_EQ(out.size(), 200u);

  reports.clear();
  log.SetQueryProgress([&](int32_t percent) {
    reports.push_back(percent);
    return 0;
  });
  out.clear();
  EXPECT_EQ(log.ListCategory(std::string(kPictureList), out), kSuccess);
  EXPECT_EQ(reports, (std::vector<int32_t>{44, 88, 100}));
  EXPECT_EQ(out.size(), 450u);
}

// Reopening rebuilds the record count, relation map and folder index from the files. A flush with
// nothing new then rewrites no byte of the three files.
TEST_F(ScanLogTest, ReopeningWithoutNewRecordsLeavesTheFilesUnchanged) {
  std::string path;
  {
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "Pro_Fat_0_x"), kSuccess);
    Add(log, kRootKey, "Photos", true, 10);
    Add(log, MakeFolderKey(1, 10), "2019", true, 11);
    Add(log, MakeFolderKey(2, 11), "a.jpg");
    Add(log, kRootKey, "b.txt");
    path = log.MainPath();
    log.CloseLog();
  }
  std::vector<std::vector<uint8_t>> before;
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) before.push_back(test::ReadFile(path + suffix));
  {
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "Pro_Fat_0_x"), kSuccess);
    EXPECT_EQ(log.RecordCount(), 4u);
    // Three keys: the root key, Photos' contents at depth 1 and 2019's contents at depth 2.
    EXPECT_EQ(log.Relation().size(), 3u);
    // One index entry for each of the two folders.
    EXPECT_EQ(log.FolderIndex().size(), 2u);
    std::vector<ScanLogRecord> out;
    EXPECT_EQ(log.ListFolder(MakeFolderKey(2, 11), out), kSuccess);
    EXPECT_EQ(Names(out), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(log.FlushLog(), kSuccess);
  }
  int i = 0;
  for (const char* suffix : {"", "_Relation", "_DirInfo"})
    EXPECT_EQ(test::ReadFile(path + suffix), before[i++]) << "file" << suffix;
}

// The record count is the file size divided by the record size, rounded down. The 100 junk bytes
// past record 3 are therefore not a record, and record 4 is written over them at offset 3 *
// kScanLogRecordSize.
TEST_F(ScanLogTest, ReopeningContinuesTheNumberingAfterTheRecordsInTheFile) {
  std::string path;
  {
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
    for (const char* name : {"a", "b", "c"}) Add(log, kRootKey, name);
    path = log.MainPath();
  }
  // A torn write left part of a fourth record behind.
  {
    FileHandle file;
    ASSERT_EQ(OpenFile(path, OpenMode::ReadWrite, file), kSuccess);
    std::vector<uint8_t> junk(100, 0xAB);
    ASSERT_EQ(file.WriteAt(junk.data(), junk.size(), 3 * kScanLogRecordSize), 100);
  }
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  EXPECT_EQ(log.RecordCount(), 3u);
  EXPECT_EQ(Add(log, kRootKey, "d"), 4u);
  ASSERT_EQ(log.FlushLog(), kSuccess);
  EXPECT_EQ(fs::file_size(path), 4 * kScanLogRecordSize);
  ScanLogRecord r;
  ASSERT_EQ(log.ReadRecord(4, r), kSuccess);
  EXPECT_EQ(r.NameView(), "d");
  std::vector<ScanLogRecord> out;
  ASSERT_EQ(log.ListFolder(0, out), kSuccess);
  // The listing after reopening mixes the reloaded links with the new one.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A record written alone past 2 GiB makes the file that long; RecordCount and ReadRecord must use
// 64-bit offsets to reach it.
TEST_F(ScanLogTest, RecordsPast2GiBAreReachable) {
  std::string path;
  {
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "huge"), kSuccess);
    path = log.MainPath();
  }
  // The number is chosen so that its offset, (number - 1) * kScanLogRecordSize, is beyond 2^31.
  const uint32_t number = (1u << 31) / kScanLogRecordSize + 10;  // starts past 2 GiB
  ScanLogRecord far;
  far.RecordNumber = number;
  far.SetName("far.txt");
  RecordBytes bytes;
  EncodeRecord(far, bytes);
  {
    FileHandle file;
    ASSERT_EQ(OpenFile(path, OpenMode::ReadWrite, file), kSuccess);
    // uint64_t{} widens the number before the multiplication, so the product cannot wrap in 32
    // bits.
    ASSERT_EQ(file.WriteAt(bytes.data(), bytes.size(), uint64_t{number - 1} * kScanLogRecordSize),
              static_cast<ssize_t>(bytes.size()));
  }
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "huge"), kSuccess);
  EXPECT_EQ(log.RecordCount(), number);
  ScanLogRecord r;
  ASSERT_EQ(log.ReadRecord(number, r), kSuccess);
  EXPECT_EQ(r.NameView(), "far.txt");
}

// GetFolderPath gives the path of the folder holding the record: ancestor names from the root
// down, each followed by '/'. Records at the root, whether files or folders, get an empty path.
TEST_F(ScanLogTest, FolderPathsAndAncestors) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  uint32_t photos = Add(log, kRootKey, "Photos", true, 10);
  uint32_t year = Add(log, MakeFolderKey(1, 10), "2019", true, 11);
  uint32_t picture = Add(log, MakeFolderKey(2, 11), "a.jpg");
  uint32_t top = Add(log, kRootKey, "top.txt");
  // A folder whose _DirInfo entry is missing: found in the main file instead.
  ScanLogRecord& lost = log.NewRecord();
  lost.IsFolder = 1;
  lost.ItemId = 12;
  lost.SetName("Lost");
  uint32_t lostNumber = lost.RecordNumber;
  // Passing no name links Lost without a _DirInfo entry.
  log.LinkRecord(kRootKey, lostNumber, 12, nullptr);
  uint32_t inLost = Add(log, MakeFolderKey(1, 12), "x.doc");

  auto pathOf = [&](uint32_t number) {
    ScanLogRecord r;
    EXPECT_EQ(log.ReadRecord(number, r), kSuccess);
    std::string path = "unset";
    EXPECT_EQ(log.GetFolderPath(r, path), kSuccess);
    return path;
  };
  EXPECT_EQ(pathOf(top), "");
  EXPECT_EQ(pathOf(photos), "");
  EXPECT_EQ(pathOf(year), "Photos/");
  EXPECT_EQ(pathOf(picture), "Photos/2019/");
  EXPECT_EQ(pathOf(inLost), "Lost/");

  ScanLogRecord r;
  ASSERT_EQ(log.ReadRecord(picture, r), kSuccess);
  std::vector<ScanLogRecord> ancestors;
  ASSERT_EQ(log.GetAncestorFolders(&r, ancestors), kSuccess);
  ASSERT_EQ(ancestors.size(), 2u);
  EXPECT_EQ(ancestors[0].RecordNumber, year) << "nearest first";
  EXPECT_EQ(ancestors[1].RecordNumber, photos);
  EXPECT_EQ(log.GetAncestorFolders(nullptr, ancestors), kInvalidParameter);

  ScanLogRecord found;
  // FindFolderRecord looks a folder up by item id and finds Lost even without its entry; an
  // unknown id gives kInvalidParameter.
  EXPECT_EQ(log.FindFolderRecord(12, found), kSuccess);
  EXPECT_EQ(found.RecordNumber, lostNumber);
  EXPECT_EQ(log.FindFolderRecord(999, found), kInvalidParameter);
}

// CountFilesBelow and GetFolderPath must stop when links lead back to a folder already visited.
// Here f.txt is the only file anywhere below the root, however many levels the A and B loop
// claims.
TEST_F(ScanLogTest, DamagedLinksCannotMakeWalksEndless) {
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  // Folder A (id 20) holds folder B (id 21), which claims to hold A again, at every depth.
  uint32_t a = Add(log, kRootKey, "A", true, 20);
  uint32_t b = Add(log, MakeFolderKey(1, 20), "B", true, 21);
  Add(log, MakeFolderKey(1, 20), "f.txt");
  for (uint32_t depth = 1; depth < 40; ++depth) {
    log.LinkRecord(MakeFolderKey(depth, 20), b, 21, nullptr);
    log.LinkRecord(MakeFolderKey(depth, 20), b, 21, nullptr);  // linked twice: no doubling per level
    log.LinkRecord(MakeFolderKey(depth + 1, 21), a, 20, nullptr);
  }
  uint32_t count = 0;
  EXPECT_EQ(log.CountFilesBelow(0, count), kSuccess);
  EXPECT_EQ(count, 1u);

  // Folders C (id 30) and D (id 31) that hold each other and never reach the root.
  uint32_t c = Add(log, MakeFolderKey(1, 31), "C", true, 30);
  Add(log, MakeFolderKey(1, 30), "D", true, 31);
  uint32_t inC = Add(log, MakeFolderKey(2, 30), "x.txt");
  (void)c;
  ScanLogRecord r;
  ASSERT_EQ(log.ReadRecord(inC, r), kSuccess);
  std::string path;
  EXPECT_EQ(log.GetFolderPath(r, path), kSuccess);
  // The walk goes from x.txt's folder C up to D, would return to C, and stops there, leaving
  // "D/C/".
  EXPECT_EQ(path, "D/C/");
  ASSERT_EQ(log.ReadRecord(b, r), kSuccess);
  EXPECT_EQ(log.GetFolderPath(r, path), kSuccess);
  EXPECT_EQ(path, "A/");
}

TEST_F(ScanLogTest, AFailedBufferWriteIsReportedAndLaterRecordsKeepTheirPlaces) {
  std::string path;
  {
    CScanLog log;
    ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
    path = log.MainPath();
  }
  // In a child: the write of records 1-200 fails (file size limit 0), the
  // limit is lifted, and records 201-401 are written.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    CScanLog log;
    if (log.OpenLog(ScanFolder(), "log") != kSuccess) ::_exit(90);
    for (int i = 1; i <= 200; ++i) log.NewRecord().SetName("r" + std::to_string(i));
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    rlimit none = limit;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
    // Record 201 makes the log write records 1-200, which fails under the zero limit.
    log.NewRecord().SetName("r201");
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 202; i <= 401; ++i) log.NewRecord().SetName("r" + std::to_string(i));
    // The earlier failed write is reported by the first flush only; the second flush has nothing
    // failed to report.
    ResultCode first = log.FlushLog();
    ResultCode second = log.FlushLog();
    ::_exit(first != kSuccess && second == kSuccess ? 0 : 91);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure is reported once by FlushLog";
  // Later blocks are written at their own offsets, so the file ends after record 401, and records
  // 1-200 form a hole of zeros.
  ASSERT_EQ(fs::file_size(path), 401 * kScanLogRecordSize);
  CScanLog log;
  ASSERT_EQ(log.OpenLog(ScanFolder(), "log"), kSuccess);
  ScanLogRecord r;
  ASSERT_EQ(log.ReadRecord(201, r), kSuccess);
  EXPECT_EQ(r.NameView(), "r201");
  ASSERT_EQ(log.ReadRecord(401, r), kSuccess);
  EXPECT_EQ(r.NameView(), "r401");
  ASSERT_EQ(log.ReadRecord(5, r), kSuccess);
  EXPECT_EQ(r.NameView(), "") << "the lost block reads as empty records";
}

// Empty names, "." and "..", and any name containing '/' are rejected with kInvalidParameter.
TEST_F(ScanLogTest, LogNamesThatAreNotPlainFileNamesAreRefused) {
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    CScanLog log;
    EXPECT_EQ(log.OpenLog(ScanFolder(), name), kInvalidParameter) << name;
  }
}

// FindLogFile gives the name of the regular file starting with the prefix that is not a _Relation
// or _DirInfo companion, and skips directories. On an empty folder it succeeds and leaves name as
// it was. The folder may be given with or without a trailing '/', and a missing folder gives
// kFileNotFound.
TEST_F(ScanLogTest, FindLogFileGivesTheMainFileOfALog) {
  test::TempDir folder;
  std::string name = "unchanged";
  EXPECT_EQ(FindLogFile("Pro_Fat_", name, folder.path().string()), kSuccess);
  EXPECT_EQ(name, "unchanged");
  // Companions made first and last, so that no listing order can favour the main file.
  for (const char* file : {"Pro_Fat_0_x_Relation", ".Pro_Fat_hidden", "Pro_Fat_0_x", "Pro_Fat_0_x_DirInfo",
                           "Fast_0_y", "Fast_0_y_Relation"})
    std::ofstream(folder / file) << "x";
  fs::create_directory(folder / "Pro_Fat_dir");
  EXPECT_EQ(FindLogFile("Pro_Fat_", name, folder.path().string()), kSuccess);
  EXPECT_EQ(name, "Pro_Fat_0_x");
  EXPECT_EQ(FindLogFile(kFastLogPrefix, name, folder.path().string() + "/"), kSuccess);
  EXPECT_EQ(name, "Fast_0_y");
  EXPECT_EQ(FindLogFile("Fast_", name, folder / "missing"), kFileNotFound);
}

}  // namespace
}  // namespace selvane
