/*
 * Tests the FAT recovery engine on FAT12, FAT16 and FAT32 images that a builder lays out cluster
 * by cluster, saves to a temporary file, opens and scans, and then queries folder by folder and
 * copies out. MixedVolume builds one volume holding every case the directory walk must handle, and
 * records the expected bytes of each file under the name the scan is expected to report.
 * FastFatRecoveryTest owns a data-directory scope, a temporary directory and the engine;
 * OpenAndScan must run before List or RecoverItem, because the listing and the recovery read the
 * records of that scan. The remaining tests cover cleared high cluster words on FAT32, circular
 * chains and trees, chains that cross clusters now in use, refused and failing recoveries,
 * progress and stopping, reopening a scan log, preview, free-run lookup, injected read errors and
 * randomly damaged metadata.
 */
#include "engine/fast_fat_recovery.h"
#include "engine/fat_time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/read_faults.h"
#include "support/data_dir.h"
#include "support/fat_image_builder.h"
#include "support/test_support.h"
#include "support/scan_folders.h"

namespace selvane {
namespace {

using test::FatEntryBytes;
using test::FatImageBuilder;
using test::FatImageLayout;
using test::LongNameEntries;
using test::PatternBytes;
using test::ShortEntry;

// Attribute bits of a short directory entry: 0x20 is the archive bit and 0x10 marks a directory.
constexpr uint8_t kArchive = 0x20, kDirectory = 0x10;

// Picks a geometry for each FAT type; the FAT32 case is large enough to hold cluster numbers at
// 0x10000 and above, which the high-word test relies on.
FatImageLayout LayoutFor(FatType type) {
  FatImageLayout layout;
  layout.type = type;
  switch (type) {
    case FatType::Fat12:  // a 1.44 MB floppy: 14 root-directory sectors
      layout.sectorsPerCluster = 1;
      layout.totalSectors = 2880;
      layout.rootEntries = 224;
      layout.reservedSectors = 1;
      break;
    // 16,384 sectors at 2 sectors per cluster gives roughly 8,000 clusters, a count in the FAT16
    // range.
    case FatType::Fat16:
      layout.sectorsPerCluster = 2;
      layout.totalSectors = 16384;
      layout.rootEntries = 512;
      break;
    case FatType::Fat32:
      layout.sectorsPerCluster = 1;
      layout.totalSectors = 70000;  // more than 65,536 clusters: cluster numbers with a high word
      layout.reservedSectors = 32;
      break;
  }
  return layout;
}

// Files a scan must find, by name, with their contents.
struct Expected {
  // Keyed by the name the scan reports, so a deleted 8.3 name is stored with '!' as its first
  // character and in lower case, e.g. "!eport.doc".
  std::map<std::string, std::vector<uint8_t>> files;
};

// A volume holding each case of the walk once: a deleted 8.3 file and a deleted
// long-named one, a live folder with one deleted file and one without, a
// deleted folder tree whose entries are not marked deleted, a read-only
// deleted file, a deleted empty file, a directory continued in a second
// cluster that is not adjacent, and live files that must not be listed.
class MixedVolume {
 public:
  // Subdirectory clusters are written first and the root entries are collected in rootEntries,
  // then written in one call at the end. On FAT32 the root is an ordinary cluster and must be
  // chained, whereas FAT12 and FAT16 keep it in a fixed region.
  explicit MixedVolume(FatType type) : b(LayoutFor(type)) {
    const auto& g = b.Geometry();
    cb = g.ClusterBytes();
    root = g.RootId();
    if (g.IsFat32()) b.Chain({root});

    std::vector<FatEntryBytes> rootEntries;
    // A volume label (attribute 0x08); it must not appear in any listing.
    rootEntries.push_back(ShortEntry("SELVANE    ", 0x08, 0, 0));
    // Deleted, no long name: data in two free clusters.
    rootEntries.push_back(ShortEntry("REPORT  DOC", kArchive, 10, Data("!eport.doc", 10, cb + cb / 2), true));
    // Deleted with its long name: three consecutive free clusters.
    for (auto& e : LongNameEntries(u"Quarterly report 2019.docx", true)) rootEntries.push_back(e);
    // A size of 2*cb+7 fills two clusters and puts 7 bytes into a third, so the file spans
    // clusters 20, 21 and 22. The read-fault test makes cluster 21 unreadable.
    rootEntries.push_back(
        ShortEntry("QUARTE~1DOC", kArchive, 20, Data("Quarterly report 2019.docx", 20, 2 * cb + 7), true));
    // A live folder holding one deleted and one live file.
    rootEntries.push_back(ShortEntry("LIVE       ", kDirectory, 30, 0));
    // Only clusters in use are chained in the FAT; the data of deleted files is written but left
    // free, as it would be after a deletion.
    b.Chain({30});
    b.WriteDotEntries(30, 0);
    // Slots 0 and 1 hold "." and ".."; KEPT is chained but its data is never written, because the
    // scan must skip it and nothing ever reads it.
    b.WriteEntries(30, 2, {ShortEntry("GONE    TXT", kArchive, 31, Data("!one.txt", 31, 100), true),
                           ShortEntry("KEPT    TXT", kArchive, 32, 10)});
    b.Chain({32});
    // A live folder without deleted files.
    rootEntries.push_back(ShortEntry("QUIET      ", kDirectory, 40, 0));
    b.Chain({40});
    b.WriteDotEntries(40, 0);
    b.WriteEntries(40, 2, {ShortEntry("STAY    TXT", kArchive, 41, 5)});
    b.Chain({41});
    // A deleted folder tree: only the folder's own entry is marked, its clusters are free.
    for (auto& e : LongNameEntries(u"Old Tree", true)) rootEntries.push_back(e);
    // No Chain call for 50 or 53, so the whole tree lies in free clusters. Its children are
    // written without the deleted flag and are expected under their plain names.
    rootEntries.push_back(ShortEntry("OLDTREE    ", kDirectory, 50, 0, true));
    b.WriteDotEntries(50, 0);
    // a.txt has size cb+20 and therefore takes clusters 51 and 52, which leaves 53 free for SUB's
    // directory.
    b.WriteEntries(50, 2, {ShortEntry("A       TXT", kArchive, 51, Data("a.txt", 51, cb + 20)),
                           ShortEntry("SUB        ", kDirectory, 53, 0)});
    // SUB's ".." names cluster 50, the deleted folder that holds it.
    b.WriteDotEntries(53, 50);
    b.WriteEntries(53, 2, {ShortEntry("B       BIN", kArchive, 54, Data("b.bin", 54, 10))});
    // Read-only without the archive bit: not logged.
    rootEntries.push_back(ShortEntry("RO      TXT", 0x01, 60, 10, true));
    // Deleted and empty.
    rootEntries.push_back(ShortEntry("EMPTY   TXT", kArchive, 0, 0, true));
    // The empty file has no Data call, so its expected content is set here by hand.
    files["!mpty.txt"] = {};
    // A live folder whose first cluster is full and whose second is elsewhere.
    rootEntries.push_back(ShortEntry("BIG        ", kDirectory, 70, 0));
    // The directory spans clusters 70 and 90, which are not adjacent, so the walk must follow the
    // FAT instead of assuming the next cluster.
    b.Chain({70, 90});
    b.WriteDotEntries(70, 0);
    std::vector<FatEntryBytes> filler;
    // Fills slots 2 to cb/32-1 of cluster 70 with live entries (32 bytes each), so there is no end
    // entry and DEEP can only be found by going on to cluster 90. With 512-byte clusters this is
    // 14 entries, F1002 to F1015.
    for (size_t i = 2; i < cb / 32; ++i) {
      // One letter, four digits and three spaces make the 8-character name field, followed by the
      // 3-character extension.
      std::string name = "F" + std::to_string(1000 + i) + "   TXT";
      filler.push_back(ShortEntry(name, kArchive, 0, 0));
    }
    b.WriteEntries(70, 2, filler);
    // The deleted file sits in slot 0 of the second cluster.
    b.WriteEntries(90, 0, {ShortEntry("DEEP    TXT", kArchive, 91, Data("!eep.txt", 91, 10), true)});
    // A live file in the root.
    rootEntries.push_back(ShortEntry("LIVEFILETXT", kArchive, 95, 10));
    b.Chain({95});
    // The root is written last, once every entry has been collected.
    b.WriteEntries(root, 0, rootEntries);
  }

  // Writes a file's data from `cluster` on into consecutive clusters; returns its size.
  uint32_t Data(const std::string& name, uint32_t cluster, uint32_t size) {
    // The pattern is seeded with the first cluster, so the contents of each file differ from every
    // other file.
    auto bytes = PatternBytes(size, cluster);
    // Splits the bytes into cluster-sized pieces and cuts the last one at the size. For example,
    // size cb+cb/2 writes cb bytes to `cluster` and cb/2 bytes to `cluster`+1.
    for (uint32_t at = 0; at < size; at += cb)
      b.Write(cluster + at / cb, 0,
              std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(size, at + cb)));
    // Returning the size lets a call sit directly in ShortEntry's size argument while also
    // recording the expected bytes.
    files[name] = bytes;
    return size;
  }

  // The builder that every image in these tests is saved from.
  FatImageBuilder b;
  // The byte size of one cluster, taken from the geometry.
  uint32_t cb = 0;
  // The root directory's id, as the builder's geometry gives it.
  uint32_t root = 0;
  std::map<std::string, std::vector<uint8_t>> files;
};

class FastFatRecoveryTest : public ::testing::Test {
 protected:
  // The scan folder is set before any scan, so scan logs go to the folder of the current test.
  FastFatRecoveryTest() { engine.SetScanFolder(test::CurrentScanFolder()); }
  // Saves under one fixed file name and opens with volume letter 7, which the record checks later
  // expect. A failed ASSERT here returns only from this helper, and the caller goes on.
  void OpenAndScan(FatImageBuilder& builder) {
    builder.Save(dir / "volume.img");
    ASSERT_EQ(engine.OpenImage(dir / "volume.img", 7), kSuccess);
    ASSERT_EQ(engine.Scan(""), kSuccess);
  }
  // A null folder with depth 0 asks for the root. Otherwise depth is the folder's level, e.g. 1
  // for a root subfolder and 2 for one below it. EXPECT rather than ASSERT, so that a partial
  // result is still returned.
  std::vector<ScanLogRecord> List(const ScanLogRecord* folder, uint32_t depth) {
    std::vector<ScanLogRecord> out;
    EXPECT_EQ(engine.QueryFolder(folder, depth, out), kSuccess);
    return out;
  }
  // The pointer points into `records` and is only valid while that vector lives unchanged.
  static const ScanLogRecord* Find(const std::vector<ScanLogRecord>& records, std::string_view name) {
    for (const auto& r : records)
      if (r.NameView() == name) return &r;
    return nullptr;
  }
  // A set, so comparisons ignore both order and duplicates.
  static std::set<std::string> Names(const std::vector<ScanLogRecord>& records) {
    std::set<std::string> names;
    for (const auto& r : records) names.insert(std::string(r.NameView()));
    return names;
  }

  // Members are destroyed in reverse order, so the engine is gone before the temporary directory
  // and the data-directory scope are removed.
  test::DataDirScope data;
  test::TempDir dir;
  CFastFatRecovery engine;
};

// Runs the same mixed volume once for each FAT type.
class MixedVolumeTest : public FastFatRecoveryTest, public ::testing::WithParamInterface<FatType> {};

TEST_P(MixedVolumeTest, FindsDeletedFilesInTheirFoldersAndNothingLive) {
  MixedVolume v(GetParam());
  OpenAndScan(v.b);

  // The volume label, the read-only entry, live files, and QUIET (which holds no deleted file) are
  // all absent.
  const auto root = List(nullptr, 0);
  EXPECT_EQ(Names(root), (std::set<std::string>{"!eport.doc", "Quarterly report 2019.docx", "!mpty.txt", "live",
                                                 "Old Tree", "big"}));
  const ScanLogRecord* live = Find(root, "live");
  const ScanLogRecord* tree = Find(root, "Old Tree");
  const ScanLogRecord* big = Find(root, "big");
  ASSERT_TRUE(live && tree && big);
  EXPECT_EQ(live->FolderDeleted, 0u);
  EXPECT_EQ(tree->FolderDeleted, 1u);
  EXPECT_EQ(Names(List(live, 1)), std::set<std::string>{"!one.txt"});
  EXPECT_EQ(Names(List(big, 1)), std::set<std::string>{"!eep.txt"}) << "the second cluster of a directory";

  // The children of the deleted folder are not marked deleted, so they are listed without the '!'
  // substitution.
  const auto treeItems = List(tree, 1);
  EXPECT_EQ(Names(treeItems), (std::set<std::string>{"a.txt", "sub"}));
  const ScanLogRecord* sub = Find(treeItems, "sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->FolderDeleted, 1u) << "inside a deleted folder";
  // SUB lies two levels below the root, so it is queried with depth 2.
  EXPECT_EQ(Names(List(sub, 2)), std::set<std::string>{"b.bin"});

  // Every record carries what reading it needs, and files are numbered first.
  const auto& g = engine.Geometry();
  // Starting values that keep the EXPECT_LT below true if either kind of record is missing.
  uint32_t lastFile = 0, firstFolder = UINT32_MAX;
  for (const auto* list : {&root, &treeItems}) {
    for (const auto& r : *list) {
      EXPECT_EQ(r.EngineCode, uint32_t{kEngineFastFat});
      EXPECT_EQ(r.VolumeLetter, 7);
      EXPECT_EQ(r.ClusterBytes, g.ClusterBytes());
      EXPECT_EQ(r.DataAreaSector, g.firstDataSector);
      // Random bytes under a document's extension no longer match its type.
      const bool document = r.NameView().ends_with(".doc") || r.NameView().ends_with(".docx");
      // Apart from the two documents, every record in these two lists (text, binary, empty file,
      // folders) is expected to be intact.
      EXPECT_EQ(r.Intact, document ? 0u : 1u) << r.NameView();
      if (r.IsFolderRecord()) firstFolder = std::min(firstFolder, r.RecordNumber);
      else lastFile = std::max(lastFile, r.RecordNumber);
    }
  }
  // Every file record number precedes every folder record number.
  EXPECT_LT(lastFile, firstFolder);
  const ScanLogRecord* report = Find(root, "!eport.doc");
  ASSERT_TRUE(report);
  // On FAT32 the root is a cluster, so its sector is computed from rootCluster; on FAT12 and FAT16
  // it is the fixed root-directory sector.
  const uint64_t rootSector = g.IsFat32() ? g.ClusterSector(g.rootCluster) : g.rootDirSector;
  // The report entry is the second 32-byte slot, just after the label, so it lies in the root's
  // first sector.
  EXPECT_EQ(report->LocationSector, rootSector) << "second entry of the root directory";
  EXPECT_EQ(report->WriteTime, FatDateTimeToFileTime(test::kTestDate, test::kTestTime));
  EXPECT_EQ(report->CreationTime, report->WriteTime + 5'000'000);
  // The files are !eport.doc, the Quarterly report, !mpty.txt, !one.txt, a.txt, b.bin and
  // !eep.txt, which makes 7; the folders are live, Old Tree, sub and big, which makes 4.
  EXPECT_EQ(engine.GetRecordCount(), 11u) << "7 files and 4 folders";
}

TEST_P(MixedVolumeTest, RecoversFilesAndFoldersByteForByte) {
  MixedVolume v(GetParam());
  OpenAndScan(v.b);
  std::vector<std::pair<int32_t, ResultCode>> finals;
  // There is no scan callback here. The recovery callback returns 0 to go on, and only reports at
  // 100 percent are kept, giving one entry per finished file.
  engine.SetCallbacks(nullptr,
                      [&](int32_t percent, int32_t, ResultCode error, const std::string&) {
                        if (percent == 100) finals.push_back({percent, error});
                        return 0;
                      },
                      100);
  const std::string out = dir / "out";
  const auto root = List(nullptr, 0);
  // The three files in the root cover a two-cluster file, a three-cluster file with a long name,
  // and an empty file.
  for (const char* name : {"!eport.doc", "Quarterly report 2019.docx", "!mpty.txt"}) {
    const ScanLogRecord* r = Find(root, name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(engine.RecoverItem(*r, out + "/" + name, 0), kSuccess) << name;
    EXPECT_EQ(test::ReadFile(out + "/" + name), v.files[name]) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(out + "/!mpty.txt")) << "an empty file is created";

  const ScanLogRecord* tree = Find(root, "Old Tree");
  ASSERT_TRUE(tree);
  // Recovering a folder copies its whole subtree under the destination path.
  ASSERT_EQ(engine.RecoverItem(*tree, out + "/Old Tree", 0), kSuccess);
  EXPECT_EQ(test::ReadFile(out + "/Old Tree/a.txt"), v.files["a.txt"]);
  EXPECT_EQ(test::ReadFile(out + "/Old Tree/sub/b.bin"), v.files["b.bin"]);
  // Three single files plus a.txt and b.bin from the tree make 5 final reports; the folders add
  // none.
  EXPECT_EQ(finals.size(), 5u) << "each file ends with one report";
  for (const auto& f : finals) EXPECT_EQ(f.second, kSuccess);
}

// Bytes 20 and 21 of a short entry hold the high word of the first cluster on FAT32; zeroing them
// leaves only the low word.
FatEntryBytes WithoutHighWord(FatEntryBytes e) {
  e[20] = e[21] = 0;
  return e;
}

TEST_F(FastFatRecoveryTest, GuessesTheClearedHighClusterWordOfDeletedFat32Entries) {
  FatImageBuilder b(LayoutFor(FatType::Fat32));
  // Cluster 2 serves as the root cluster of this FAT32 image.
  b.Chain({2});
  const uint32_t photo = 0x10005, album = 0x10010;
  // Makes sure the image really has clusters past 0xFFFF, so that the high word matters.
  ASSERT_GT(b.Geometry().MaxCluster(), album + 1);
  // The low word alone names cluster 5, which a live file uses, and cluster
  // 0x10, which holds no directory.
  b.Chain({5});
  b.Write(5, 0, PatternBytes(10, 5));
  // Pattern bytes rather than directory entries, so reading cluster 0x10 as a folder yields
  // nothing.
  b.Write(0x10, 0, PatternBytes(512, 0x10));
  std::vector<uint8_t> jpeg = PatternBytes(1000, photo);
  // The standard start of a JPEG/JFIF file, which lets the content check accept the photo.
  const std::vector<uint8_t> header = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  std::copy(header.begin(), header.end(), jpeg.begin());
  // The 1,000 bytes go in two parts: 512 bytes into `photo` and 488 into `photo`+1.
  b.Write(photo, 0, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 512));
  b.Write(photo + 1, 0, std::vector<uint8_t>(jpeg.begin() + 512, jpeg.end()));
  b.WriteDotEntries(album, 0);
  // A live file inside the deleted folder, whose data sits in the next cluster.
  b.WriteEntries(album, 2, {ShortEntry("IN      TXT", kArchive, album + 1, 10)});
  b.Write(album + 1, 0, PatternBytes(10, album + 1));
  b.WriteEntries(2, 0,
                 {ShortEntry("NOTE    TXT", kArchive, 5, 10),
                  WithoutHighWord(ShortEntry("PHOTO   JPG", kArchive, photo, 1000, true)),
                  WithoutHighWord(ShortEntry("ALBUM      ", kDirectory, album, 0, true))});
  OpenAndScan(b);

  const auto root = List(nullptr, 0);
  const ScanLogRecord* found = Find(root, "!hoto.jpg");
  const ScanLogRecord* folder = Find(root, "!lbum");
  ASSERT_TRUE(found && folder);
  // The full cluster number comes back, so the engine restored the high word 1 that the entry had
  // lost.
  EXPECT_EQ(found->ItemId, photo);
  EXPECT_EQ(found->Intact, 1u) << "its first sector is a JPEG's";
  EXPECT_EQ(folder->ItemId, album);
  const auto inside = List(folder, 1);
  // The live entry inside the deleted folder is listed under its plain name.
  ASSERT_EQ(Names(inside), std::set<std::string>{"in.txt"});

  ASSERT_EQ(engine.RecoverItem(*found, dir / "photo.jpg", 0), kSuccess);
  EXPECT_EQ(test::ReadFile(dir / "photo.jpg"), jpeg);
  ASSERT_EQ(engine.RecoverItem(inside.front(), dir / "in.txt", 0), kSuccess);
  EXPECT_EQ(test::ReadFile(dir / "in.txt"), PatternBytes(10, album + 1));
}

// Fills a directory cluster from slot `from` with live entries that are not logged.
void FillWithLiveEntries(FatImageBuilder& b, uint32_t cluster, size_t from, char tag) {
  std::vector<FatEntryBytes> entries;
  for (size_t i = from; i < b.Geometry().ClusterBytes() / 32; ++i)
    entries.push_back(ShortEntry(std::string(1, tag) + std::to_string(1000 + i) + "   TXT", kArchive, 0, 0));
  b.WriteEntries(cluster, from, entries);
}

TEST_F(FastFatRecoveryTest, DamagedTreesAndChainsEndTheirWalks) {
  FatImageBuilder b(LayoutFor(FatType::Fat16));
  const uint32_t cb = b.Geometry().ClusterBytes();
  std::vector<FatEntryBytes> root;
  // A directory whose chain runs in a circle, with no end entry in either cluster.
  root.push_back(ShortEntry("LOOP       ", kDirectory, 100, 0));
  // Clusters 100 and 101 point at each other, so the chain never reaches an end marker.
  b.SetFat(100, 101);
  b.SetFat(101, 100);
  b.WriteDotEntries(100, 0);
  FillWithLiveEntries(b, 100, 2, 'A');
  // The only deleted entry of the loop, in slot 0 of the second cluster.
  b.WriteEntries(101, 0, {ShortEntry("INLOOP  TXT", kArchive, 0, 0, true)});
  FillWithLiveEntries(b, 101, 1, 'B');
  // A folder whose child names its parent and itself as subfolders.
  root.push_back(ShortEntry("BACK       ", kDirectory, 110, 0));
  b.Chain({110});
  b.WriteDotEntries(110, 0);
  b.WriteEntries(110, 2, {ShortEntry("CHILD      ", kDirectory, 111, 0), ShortEntry("X       TXT", kArchive, 0, 0, true)});
  b.Chain({111});
  b.WriteDotEntries(111, 110);
  // CHILD names its parent (110), itself (111) and cluster 0 as subfolders. Only GRAND, a new
  // cluster, is expected in its listing, together with the deleted Y.
  b.WriteEntries(111, 2,
                 {ShortEntry("BACK2      ", kDirectory, 110, 0), ShortEntry("SELF       ", kDirectory, 111, 0),
                  ShortEntry("UPROOT     ", kDirectory, 0, 0), ShortEntry("GRAND      ", kDirectory, 112, 0),
                  ShortEntry("Y       TXT", kArchive, 0, 0, true)});
  b.Chain({112});
  b.WriteDotEntries(112, 111);
  b.WriteEntries(112, 2, {ShortEntry("Z       TXT", kArchive, 0, 0, true)});
  // Deleted folder entries naming clusters that directories in use hold now:
  // one of a live folder, one of a folder that lies elsewhere (its ".." says so).
  root.push_back(ShortEntry("NEW        ", kDirectory, 130, 0));
  // A deleted entry and a live entry share cluster 130. The listing must show NEW as live and must
  // not list OLD.
  root.push_back(ShortEntry("OLD        ", kDirectory, 130, 0, true));
  b.Chain({130});
  b.WriteDotEntries(130, 0);
  b.WriteEntries(130, 2, {ShortEntry("KEEP    TXT", kArchive, 0, 0), ShortEntry("GONE    TXT", kArchive, 0, 0, true)});
  // Cluster 112 belongs to GRAND, whose ".." names 111, so this deleted root entry must not claim
  // it.
  root.push_back(ShortEntry("STALE      ", kDirectory, 112, 0, true));
  // A long-name run longer than any name: the 8.3 name is used.
  auto run = LongNameEntries(std::u16string(255, u'n'), true);
  run.push_back(run.back());
  for (auto& e : run) root.push_back(e);
  root.push_back(ShortEntry("LONGNAMETXT", kArchive, 0, 0, true));
  // A deleted file whose clusters now form a circle in the FAT.
  root.push_back(ShortEntry("CYCLE   BIN", kArchive, 120, 4 * cb, true));
  b.SetFat(120, 121);
  b.SetFat(121, 120);
  b.Write(120, 0, PatternBytes(cb, 120));
  b.Write(121, 0, PatternBytes(cb, 121));
  b.WriteEntries(0, 0, root);
  OpenAndScan(b);

  const auto top = List(nullptr, 0);
  EXPECT_EQ(Names(top), (std::set<std::string>{"loop", "back", "new", "!ongname.txt", "!ycle.bin"}));
  const ScanLogRecord* fresh = Find(top, "new");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->FolderDeleted, 0u) << "a live folder is not taken for the deleted one that had its cluster";
  EXPECT_EQ(Names(List(fresh, 1)), std::set<std::string>{"!one.txt"});
  const ScanLogRecord* loop = Find(top, "loop");
  const ScanLogRecord* back = Find(top, "back");
  ASSERT_TRUE(loop && back);
  EXPECT_EQ(Names(List(loop, 1)), std::set<std::string>{"!nloop.txt"});
  const auto backItems = List(back, 1);
  EXPECT_EQ(Names(backItems), (std::set<std::string>{"!.txt", "child"}));
  const ScanLogRecord* child = Find(backItems, "child");
  ASSERT_TRUE(child);
  const auto childItems = List(child, 2);
  EXPECT_EQ(Names(childItems), (std::set<std::string>{"!.txt", "grand"}));
  const ScanLogRecord* grand = Find(childItems, "grand");
  ASSERT_TRUE(grand);
  EXPECT_EQ(Names(List(grand, 3)), std::set<std::string>{"!.txt"}) << "not taken by the stale deleted entry";

  const ScanLogRecord* cycle = Find(top, "!ycle.bin");
  ASSERT_TRUE(cycle);
  ASSERT_EQ(engine.RecoverItem(*cycle, dir / "cycle.bin", 0), kSuccess);
  // The copy stops at the size of 4*cb bytes despite the circular chain.
  EXPECT_EQ(test::ReadFile(dir / "cycle.bin").size(), 4 * cb) << "the copy stops at the file's size";
}

TEST_F(FastFatRecoveryTest, DeletedChainMeetingAClusterInUseGoesOnAtTheNextFreeOne) {
  FatImageBuilder b(LayoutFor(FatType::Fat16));
  const uint32_t cb = b.Geometry().ClusterBytes();
  // The deleted file had clusters 200, 201, 202; 201 was taken by a live file
  // since, so the file is read from 200, 202 and 203.
  b.WriteEntries(0, 0, {ShortEntry("TAKEN   TXT", kArchive, 201, cb), ShortEntry("SPLIT   BIN", kArchive, 200, 3 * cb, true)});
  b.Chain({201});
  // Clusters 200 to 203 each get a distinct pattern, so the expected order 200, 202, 203 can be
  // checked byte for byte.
  for (uint32_t c = 200; c <= 203; ++c) b.Write(c, 0, PatternBytes(cb, c));
  OpenAndScan(b);
  const auto top = List(nullptr, 0);
  // The live file is not listed, so the only record is the deleted one.
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(engine.RecoverItem(top.front(), dir / "split.bin", 0), kSuccess);
  std::vector<uint8_t> expected;
  for (uint32_t c : {200u, 202u, 203u}) {
    auto part = PatternBytes(cb, c);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(test::ReadFile(dir / "split.bin"), expected);
}

TEST_F(FastFatRecoveryTest, RecoveryReportsFailuresAndStops) {
  MixedVolume v(FatType::Fat16);
  OpenAndScan(v.b);
  const auto root = List(nullptr, 0);
  const ScanLogRecord* quarterly = Find(root, "Quarterly report 2019.docx");
  ASSERT_TRUE(quarterly);

  std::vector<ResultCode> finals;
  int calls = 0;
  // The callback's return value; setting it to kScanStopCode later stops a copy.
  ResultCode answer = 0;
  engine.SetCallbacks(nullptr,
                      [&](int32_t percent, int32_t, ResultCode error, const std::string&) {
                        ++calls;
                        if (percent == 100) finals.push_back(error);
                        return answer;
                      },
                      100);
  // A cluster larger than any volume can have fails with 29 and creates nothing.
  ScanLogRecord huge = *quarterly;
  // A cluster size above kMaxClusterBytes is rejected with kWriteFault before any output file
  // exists, yet a final report is still given.
  huge.ClusterBytes = kMaxClusterBytes + 512;
  EXPECT_EQ(engine.RecoverItem(huge, dir / "huge.docx", 0), kWriteFault);
  EXPECT_FALSE(std::filesystem::exists(dir / "huge.docx"));
  EXPECT_EQ(finals, std::vector<ResultCode>{kWriteFault});

  // A record of another engine, or of data outside the volume, is refused.
  ScanLogRecord other = *quarterly;
  other.EngineCode = kEngineFastNtfs;
  EXPECT_EQ(engine.RecoverItem(other, dir / "other.docx", 0), kInvalidParameter);
  ScanLogRecord outside = *quarterly;
  // The first cluster just past the last valid one.
  outside.ItemId = engine.Geometry().MaxCluster() + 1;
  EXPECT_EQ(engine.RecoverItem(outside, dir / "outside.docx", 0), kInvalidParameter);
  ScanLogRecord tooLarge = *quarterly;
  tooLarge.FileSize = 0xFFFFFFFF;  // more than the volume holds
  EXPECT_EQ(engine.RecoverItem(tooLarge, dir / "large.docx", 0), kInvalidParameter);

  // Stopping after the first cluster ends the copy with the stop code.
  finals.clear();
  calls = 0;
  // The callback asks to stop on its first report. The copy then returns the stop code after
  // exactly one call and never reports 100 percent.
  answer = kScanStopCode;
  EXPECT_EQ(engine.RecoverItem(*quarterly, dir / "stopped.docx", 0), kScanStopCode);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(finals.empty());
}

TEST_F(FastFatRecoveryTest, ProgressOfTheScanAndItsStop) {
  // The FAT12 volume; its image file is saved by OpenAndScan and reused by the second engine
  // below.
  MixedVolume v(FatType::Fat12);
  std::vector<std::pair<int32_t, int32_t>> reports;
  engine.SetCallbacks(
      [&](int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t, uint64_t, uint64_t) {
        EXPECT_EQ(scale, 100);
        reports.push_back({percent, secondsLeft});
        return 0;
      },
      nullptr, 100);
  OpenAndScan(v.b);
  // The exact sequence of percent and seconds-left pairs from a scan of this volume: a start
  // report with -1, a report at 80 percent, and the end at 0.
  EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{1, -1}, {80, 10}, {100, 0}}));

  CFastFatRecovery stopped;
  stopped.SetScanFolder(test::CurrentScanFolder());
  // This callback answers every report with the stop code, so the scan ends on its first report.
  stopped.SetCallbacks([](int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t) { return kScanStopCode; }, nullptr,
                       100);
  ASSERT_EQ(stopped.OpenImage(dir / "volume.img", 1), kSuccess);
  EXPECT_EQ(stopped.Scan(""), kScanStopCode);
}

TEST_F(FastFatRecoveryTest, ReopenedLogAnswersLikeTheScan) {
  MixedVolume v(FatType::Fat16);
  OpenAndScan(v.b);
  const auto before = Names(List(nullptr, 0));
  std::filesystem::path logPath;
  // Looks for the log of the scan above under the data root. The file name must start with
  // "Fast_0_" and contain no further '_' from index 7 on.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.Root()))
    if (entry.path().filename().string().starts_with("Fast_0_") &&
        entry.path().filename().string().find('_', 7) == std::string::npos)
      logPath = entry.path();
  ASSERT_FALSE(logPath.empty());

  CFastFatRecovery reopened;
  reopened.SetScanFolder(test::CurrentScanFolder());
  ASSERT_EQ(reopened.OpenImage(dir / "volume.img", 7), kSuccess);
  // Passing a log name to Scan loads that log, and the test expects the same records as the scan.
  ASSERT_EQ(reopened.Scan(logPath.filename().string()), kSuccess);
  EXPECT_EQ(reopened.GetRecordCount(), engine.GetRecordCount());
  std::vector<ScanLogRecord> after;
  ASSERT_EQ(reopened.QueryFolder(nullptr, 0, after), kSuccess);
  EXPECT_EQ(Names(after), before);
  // A null folder is only valid at depth 0.
  EXPECT_EQ(reopened.QueryFolder(nullptr, 1, after), kInvalidParameter);

  // Scanning again in the same scan folder starts over rather than adding to that log.
  ASSERT_EQ(engine.Scan(""), kSuccess);
  EXPECT_EQ(engine.GetRecordCount(), reopened.GetRecordCount());
  EXPECT_EQ(List(nullptr, 0).size(), after.size());
}

TEST_F(FastFatRecoveryTest, PreviewReadsIntoMemoryOrATemporaryFile) {
  MixedVolume v(FatType::Fat16);
  OpenAndScan(v.b);
  const auto root = List(nullptr, 0);
  const ScanLogRecord* document = Find(root, "!eport.doc");
  const ScanLogRecord* live = Find(root, "live");
  ASSERT_TRUE(document && live);

  std::string path;
  std::vector<uint8_t> buffer(4096);
  // Passes the buffer's capacity in; on return it holds the number of bytes delivered.
  uint32_t size = static_cast<uint32_t>(buffer.size());
  std::vector<int32_t> percents;
  auto progress = [&](int32_t percent, ResultCode error) {
    EXPECT_EQ(error, kSuccess);
    percents.push_back(percent);
    return 0;
  };
  // A .doc record is written to a file under the data root, and `path` reports where.
  ASSERT_EQ(engine.ReadItemData(*document, path, buffer, size, progress), kSuccess);
  EXPECT_EQ(path, data.Root() + "/!eport.doc") << "documents are previewed from a copy under their name";
  EXPECT_EQ(test::ReadFile(path), v.files["!eport.doc"]);
  EXPECT_EQ(percents.back(), 100);

  // A text file comes into the buffer, cut at its size.
  const auto liveItems = List(live, 1);
  // Only !one.txt is deleted in that folder.
  ASSERT_EQ(liveItems.size(), 1u);
  std::vector<uint8_t> small(40);
  size = static_cast<uint32_t>(small.size());
  // A null progress callback is accepted.
  ASSERT_EQ(engine.ReadItemData(liveItems.front(), path, small, size, nullptr), kSuccess);
  EXPECT_TRUE(path.empty());
  // The file holds 100 bytes, so a 40-byte buffer is filled completely.
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(small, std::vector<uint8_t>(v.files["!one.txt"].begin(), v.files["!one.txt"].begin() + 40));
}

TEST_F(FastFatRecoveryTest, FreeRunsComeFromTheFat) {
  MixedVolume v(FatType::Fat16);
  v.b.Save(dir / "volume.img");
  ASSERT_EQ(engine.OpenImage(dir / "volume.img", 1), kSuccess);
  // Loads the FAT's allocation state without scanning, which is all FindFreeRun needs.
  ASSERT_EQ(engine.LoadAllocationBitmap(), kSuccess);
  const auto& g = engine.Geometry();
  // Clusters 2..9 are free; cluster 30 (the live folder) is the first in use after 10.
  uint64_t sector = 0, count = 0;
  engine.FindFreeRun(sector, count);
  EXPECT_EQ(sector, g.firstDataSector);
  // Nothing is chained before cluster 30, so the first free run covers clusters 2 to 29. That is
  // 28 clusters, or 56 sectors at 2 sectors per cluster.
  EXPECT_EQ(count, uint64_t{30 - 2} * g.sectorsPerCluster);
  sector = g.ClusterSector(30);
  // A start sector inside a cluster in use moves forward to the next free cluster, 31.
  engine.FindFreeRun(sector, count);
  EXPECT_EQ(sector, g.ClusterSector(31));
}

TEST_F(FastFatRecoveryTest, FreeRunsOfAVolumeWithLargeSectorsAreCountedInTheImagesSectors) {
  FatImageLayout layout;
  layout.bytesPerSector = 4096;
  layout.sectorsPerCluster = 1;
  layout.totalSectors = 4300;
  layout.reservedSectors = 1;
  // Clusters 2, 3 and 10 are chained, so clusters 4 to 9 form the first free run.
  FatImageBuilder b(layout);
  b.Chain({2, 3});
  b.Chain({10});
  // A size of 5,000 bytes takes one full 4,096-byte cluster plus 904 bytes of cluster 5.
  b.WriteEntries(0, 0, {ShortEntry("GONE    BIN", kArchive, 4, 5000, true)});
  b.Write(4, 0, PatternBytes(4096, 4));
  b.Write(5, 0, PatternBytes(904, 5));
  b.Save(dir / "volume.img");
  ASSERT_EQ(engine.OpenImage(dir / "volume.img", 1), kSuccess);
  ASSERT_EQ(engine.LoadAllocationBitmap(), kSuccess);
  // Each 4,096-byte volume sector counts as 8 sectors of 512 bytes.
  const uint64_t perSector = 4096 / 512;
  const uint64_t data = engine.Geometry().firstDataSector * perSector;
  uint64_t sector = 0, count = 0;
  engine.FindFreeRun(sector, count);
  // Cluster 4 lies 2 clusters past the data area; at 8 units per cluster that is data+16.
  EXPECT_EQ(sector, data + 2 * perSector) << "cluster 4, in 512-byte sectors";
  EXPECT_EQ(count, 6 * perSector) << "clusters 4 to 9";
  sector = data + 2 * perSector + 3;  // inside the run: stays where it is
  engine.FindFreeRun(sector, count);
  EXPECT_EQ(sector, data + 2 * perSector + 3);
  // Starting 3 units into the run leaves 48-3 = 45 units.
  EXPECT_EQ(count, 6 * perSector - 3);

  // A scan still works after the allocation bitmap has been loaded on the same engine.
  ASSERT_EQ(engine.Scan(""), kSuccess);
  const auto root = List(nullptr, 0);
  ASSERT_EQ(root.size(), 1u);
  ASSERT_EQ(engine.RecoverItem(root.front(), dir / "gone.bin", 0), kSuccess);
  auto expected = PatternBytes(4096, 4);
  auto tail = PatternBytes(904, 5);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(test::ReadFile(dir / "gone.bin"), expected);
}

TEST_F(FastFatRecoveryTest, AnEngineThatDidNotOpenFailsItsScan) {
  // 64 KiB of the same byte value do not form a valid boot sector.
  test::WriteFile(dir / "garbage.img", std::vector<uint8_t>(64 * 1024, 0x11));
  EXPECT_NE(engine.OpenImage(dir / "garbage.img", 1), kSuccess);
  // A scan on an engine whose open failed must fail as well.
  EXPECT_NE(engine.Scan(""), kSuccess);
  EXPECT_NE(engine.OpenImage(dir / "missing.img", 1), kSuccess);
}

// An unreadable directory ends only that directory; an unreadable data
// cluster fails only that file, with the read error.
TEST_F(FastFatRecoveryTest, ReadErrorsEndOnlyWhatTheyTouch) {
  MixedVolume v(FatType::Fat16);
  v.b.Save(dir / "volume.img");
  const auto& g = v.b.Geometry();
  const uint64_t clusterBytes = g.ClusterBytes();
  auto clusterOffset = [&](uint32_t c) { return g.ClusterSector(c) * g.bytesPerSector; };
  // Only the first 512 bytes of cluster 30 fail. This is enough to drop the whole live folder,
  // while the rest of the scan goes on.
  AddReadFault(dir / "volume.img", clusterOffset(30), clusterOffset(30) + 512);  // the live folder
  AddReadFault(dir / "volume.img", clusterOffset(21), clusterOffset(21) + 512);  // second cluster of a file
  // Clears the injected faults on every exit, including an early return from a failed ASSERT.
  struct ClearFaults {
    ~ClearFaults() { ClearReadFaults(); }
  } clearFaults;
  ASSERT_EQ(engine.OpenImage(dir / "volume.img", 7), kSuccess);
  ASSERT_EQ(engine.Scan(""), kSuccess);
  const auto root = List(nullptr, 0);
  // The same as the full listing, minus "live".
  EXPECT_EQ(Names(root), (std::set<std::string>{"!eport.doc", "Quarterly report 2019.docx", "!mpty.txt", "Old Tree",
                                                 "big"}));

  std::vector<ResultCode> finals;
  engine.SetCallbacks(nullptr,
                      [&](int32_t percent, int32_t, ResultCode error, const std::string&) {
                        if (percent == 100) finals.push_back(error);
                        return 0;
                      },
                      100);
  const ScanLogRecord* quarterly = Find(root, "Quarterly report 2019.docx");
  ASSERT_TRUE(quarterly);
  // The second cluster of the three-cluster file fails, so the copy returns kReadFault with one
  // final report.
  EXPECT_EQ(engine.RecoverItem(*quarterly, dir / "q.docx", 0), kReadFault);
  EXPECT_EQ(finals, std::vector<ResultCode>{kReadFault});
  EXPECT_FALSE(std::filesystem::exists(dir / "q.docx")) << "a cut-short file never has the name of a whole one";
  EXPECT_EQ(test::ReadFile(dir / "q.incomplete.docx").size(), clusterBytes) << "written as far as it could be read";
  const ScanLogRecord* report = Find(root, "!eport.doc");
  ASSERT_TRUE(report);
  // The report file lies in clusters 10 and 11, which the faults do not touch, so it is still
  // recovered.
  EXPECT_EQ(engine.RecoverItem(*report, dir / "r.doc", 0), kSuccess);
}

// Damaged metadata in every place a volume can have it: each scan ends, and so
// does the recovery of everything it found. Run under the sanitizers too.
TEST_F(FastFatRecoveryTest, RandomlyDamagedVolumesAreWalkedToTheirEnd) {
  // FAT12 and FAT32 place the root differently, so both layouts are damaged.
  for (FatType type : {FatType::Fat12, FatType::Fat32}) {
    MixedVolume v(type);
    const std::string image = dir / "damaged.img";
    v.b.Save(image);
    const auto& g = v.b.Geometry();
    // The boot sector stays; the FATs, directories and the first data clusters are damaged.
    const uint64_t start = uint64_t{g.reservedSectors} * g.bytesPerSector;
    const uint64_t end = g.ClusterSector(100) * g.bytesPerSector;
    const auto clean = v.b.ReadAt(start, static_cast<size_t>(end - start));
    uint32_t seed = 12345;
    // A linear congruential step with a fixed seed, so every run damages the same bytes; the shift
    // drops the weakest low bits.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 40; ++round) {
      auto damaged = clean;
      // 200 random bytes are overwritten in each of 40 rounds, always starting from the clean
      // copy.
      for (int i = 0; i < 200; ++i) damaged[next() % damaged.size()] = static_cast<uint8_t>(next());
      {
        // The scope closes the file before the engine opens the image.
        FileHandle file;
        ASSERT_EQ(OpenFile(image, OpenMode::ReadWrite, file), kSuccess);
        ASSERT_EQ(file.WriteAt(damaged.data(), damaged.size(), start), static_cast<ssize_t>(damaged.size()));
      }
      CFastFatRecovery scan;
      scan.SetScanFolder(test::CurrentScanFolder());
      ASSERT_EQ(scan.OpenImage(image, 1), kSuccess);
      // The scan must succeed. The query and recovery results are not checked; they only have to
      // return.
      ASSERT_EQ(scan.Scan(""), kSuccess);
      std::vector<ScanLogRecord> root;
      scan.QueryFolder(nullptr, 0, root);
      const std::string out = dir / ("out" + std::to_string(round));
      for (const auto& r : root) scan.RecoverItem(r, out + "/" + std::to_string(r.RecordNumber), 0);
      // Removes each round's output, so later rounds start with an empty folder.
      std::filesystem::remove_all(out);
    }
  }
}

// The name generator turns each FatType into a readable test-name suffix.
INSTANTIATE_TEST_SUITE_P(AllFatTypes, MixedVolumeTest,
                         ::testing::Values(FatType::Fat12, FatType::Fat16, FatType::Fat32),
                         [](const auto& info) {
                           switch (info.param) {
                             case FatType::Fat12: return std::string("Fat12");
                             case FatType::Fat16: return std::string("Fat16");
                             case FatType::Fat32: return std::string("Fat32");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace selvane
