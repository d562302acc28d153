/*
 * Tests the scan history, which numbers scans, gives each a folder named by its number under the
 * data root, and remembers unfinished scans so they can be resumed. The history is a process-wide
 * singleton; ResetForTests discards it, so the next Instance() reloads from disk, and the tests
 * use this to stand in for a restart. On disk, "config" holds an 8-byte little-endian counter
 * followed by fixed-size encoded entries, and a save that is cut short leaves "config.tmp" to be
 * completed on load. Several tests fork child processes to check numbering, folder holding and
 * failed saves across processes.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "results/file_time.h"
#include "results/scan_history.h"
#include "results/scan_log.h"
#include "support/data_dir.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;

class ScanHistoryTest : public ::testing::Test {
 protected:
  // Builds an entry with fixed sector bounds (first sector 2048, 2^20 sectors). Tests look a
  // source up with the same numbers, so only the drive, folder and free bytes vary.
  ScanHistoryEntry Entry(uint32_t drive, const std::string& folder, uint64_t freeBytes = 0) {
    ScanHistoryEntry e;
    e.driveNumber = drive;
    e.firstSector = 2048;
    e.sectorCount = 1 << 20;
    // The later checks read the third value back as offsetInRun, the fourth as sectorsDone and the
    // fifth as filesFound.
    e.walk = {1, 2, 3, 4, 5};
    e.freeBytes = freeBytes;
    e.folder = folder;
    return e;
  }

  // Writes a history file as the program stores it.
  void WriteHistory(const std::string& path, uint64_t counter, const std::vector<ScanHistoryEntry>& entries,
                    size_t extraBytes = 0) {
    std::vector<uint8_t> bytes(8);
    // The counter goes first, as 8 bytes, lowest byte first.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(counter >> (8 * i));
    for (const auto& e : entries) {
      std::array<uint8_t, kHistoryEntrySize> stored;
      EXPECT_TRUE(EncodeHistoryEntry(e, stored));
      bytes.insert(bytes.end(), stored.begin(), stored.end());
    }
    // 0x5A filler stands for a damaged tail after the whole entries; the loader must keep the
    // entries before it.
    bytes.insert(bytes.end(), extraBytes, 0x5A);
    test::WriteFile(path, bytes);
  }

  // Ends in '/' to match the form GetScanFolder returns, so the two compare as plain strings.
  std::string Folder(int n) const { return data_.Root() + "/" + std::to_string(n) + "/"; }

  void MakeFolder(int n) {
    fs::create_directories(Folder(n));
    // Puts a file in the folder, so tests can see whether a later step deleted or reused a kept
    // scan.
    std::ofstream(Folder(n) + "Fast_0_x") << "log";
  }

  test::DataDirScope data_;
};

TEST_F(ScanHistoryTest, ANewNumberNeverNamesAnExistingFolder) {
  CScanHistory& history = CScanHistory::Instance();
  // With no config on disk, loading reports kInvalidParameter and the counter stays 0.
  EXPECT_EQ(history.LoadHistory(), kInvalidParameter) << "no config yet";
  EXPECT_EQ(history.Counter(), 0u);
  history.BeginNewScan();
  EXPECT_EQ(history.GetScanFolder(), Folder(1));
  EXPECT_TRUE(fs::is_directory(Folder(1))) << "the number is taken by making its folder";
  MakeFolder(1);
  // Folder 2 exists on disk while the stored counter is still 1, so a new number must skip every
  // folder already present.
  MakeFolder(2);  // left by another process that has not saved its number yet

  CScanHistory::ResetForTests();  // a restart
  CScanHistory& again = CScanHistory::Instance();
  again.BeginNewScan();
  // After the restart, numbers 1 and 2 are taken by folders, so 3 is next.
  EXPECT_EQ(again.GetScanFolder(), Folder(3));
  EXPECT_TRUE(fs::exists(Folder(1) + "Fast_0_x")) << "kept scans stay";
  EXPECT_TRUE(fs::exists(Folder(2) + "Fast_0_x"));
  again.DropScanNumber();
  // Dropping the unused number 3 puts the counter back to 2 and removes folder 3, while folder 2's
  // contents stay.
  EXPECT_EQ(again.Counter(), 2u);
  EXPECT_FALSE(fs::exists(Folder(3))) << "the folder of a scan that could not start goes";
  EXPECT_TRUE(fs::exists(Folder(2) + "Fast_0_x"));
}

// Whatever became of "config", the next scans neither reuse a number nor
// touch a kept scan, and the unfinished deep scan is found again.
TEST_F(ScanHistoryTest, ALostOrDamagedHistoryIsRebuiltFromTheScanFolders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // of "config"; none: deleted
    bool present;
  };
  std::vector<uint8_t> random(8 + 2 * kHistoryEntrySize + 77);
  uint32_t seed = 12345;
  // A fixed seed with a linear congruential step gives the same "random" config on every run.
  for (uint8_t& b : random) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const Case cases[] = {
      {"deleted", {}, false},
      {"empty", {}, true},
      {"random bytes", random, true},
      {"all 0xff", std::vector<uint8_t>(8 + kHistoryEntrySize, 0xFF), true},
      {"three bytes", {1, 2, 3}, true},
  };
  test::TempDir images;
  const std::string image = images / "disk.img";
  test::WriteFile(image, std::vector<uint8_t>(4096, 1));
  for (const Case& c : cases) {
    fs::remove_all(data_.Root());
    CScanHistory::ResetForTests();
    CScanHistory& history = CScanHistory::Instance();
    // Three new scans give counter 3, and folder 3 is the highest number, which a rebuild must
    // recover.
    for (int i = 0; i < 3; ++i) history.BeginNewScan();
    MakeFolder(1);
    MakeFolder(3);
    // Scan 2 is an unfinished deep scan of the image.
    ASSERT_EQ(history.RememberScan("", 128, 0, 8, {0, 8, 4, 4, 1}, Folder(2), image),
              kSuccess);
    // Lets go of the current folder before the simulated restart; a held folder counts as running
    // and would not be resumed.
    history.ReleaseScanFolder();
    if (c.present) test::WriteFile(data_.Root() + "/config", c.bytes);
    else fs::remove(data_.Root() + "/config");

    CScanHistory::ResetForTests();
    CScanHistory& again = CScanHistory::Instance();
    EXPECT_EQ(again.Counter(), 3u) << c.what;
    ScanHistoryEntry out;
    // Whatever happened to config, scan 2 is found again by its image, with the offset (4) it was
    // remembered with.
    EXPECT_EQ(again.FindImageScan(image, out), 1) << c.what;
    EXPECT_EQ(out.folder, Folder(2)) << c.what;
    EXPECT_EQ(out.walk.offsetInRun, 4u) << c.what;
    again.BeginNewScan();
    // Counter 3 was rebuilt, so the next scan is 4 and never reuses an existing number.
    EXPECT_EQ(again.GetScanFolder(), Folder(4)) << c.what;
    EXPECT_TRUE(fs::exists(Folder(1) + "Fast_0_x")) << c.what;
    EXPECT_TRUE(fs::exists(Folder(3) + "Fast_0_x")) << c.what;
  }
}

// Processes that start scans and remember them at the same moment each get
// a number of their own, and the history ends up holding every entry.
TEST_F(ScanHistoryTest, ProcessesStartingScansAtOnceGetNumbersOfTheirOwn) {
  constexpr int kProcesses = 4, kScansEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child resets the singleton, so it starts from the shared disk state like a separate
    // program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CScanHistory::ResetForTests();
      CScanHistory& h = CScanHistory::Instance();
      bool ok = true;
      for (int i = 0; i < kScansEach; ++i) {
        h.BeginNewScan();
        const std::string folder = h.GetScanFolder();
        // A folder that someone else already had is not ours to fill.
        ok = ok && fs::is_directory(folder) && !fs::exists(folder + "owner");
        std::ofstream(folder + "owner") << p;
        ok = ok && h.RememberScan("", p, static_cast<uint64_t>(i), 100, {0, 1, 0, 0, 0}, folder, "") == kSuccess;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CScanHistory::ResetForTests();
  CScanHistory& history = CScanHistory::Instance();
  // 4 × 15 = 60 numbers handed out, and all 60 entries survived the concurrent saves.
  EXPECT_EQ(history.Counter(), uint64_t{kProcesses * kScansEach});
  EXPECT_EQ(history.Entries().size(), size_t{kProcesses * kScansEach});
  for (int n = 1; n <= kProcesses * kScansEach; ++n) {
    std::ifstream owner(Folder(n) + "owner");
    int p = -1;
    owner >> p;
    EXPECT_GE(p, 0) << "folder " << n;
  }
}

// A running scan holds its folder: it is shown as running, cannot be removed
// and is not resumed by anyone else; once its process is gone it can.
TEST_F(ScanHistoryTest, ARunningScansFolderIsHeld) {
  CScanHistory& history = CScanHistory::Instance();
  history.BeginNewScan();
  history.ReleaseScanFolder();
  const std::string folder = Folder(1);
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child takes the hold, reports the outcome through the ready pipe, then blocks on the
    // finish pipe so the hold lasts while the parent checks.
    const bool held = CScanHistory::Instance().HoldScanFolder(folder);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(finish[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_TRUE(CScanHistory::IsScanRunning(folder));
  EXPECT_FALSE(history.HoldScanFolder(folder));
  // A held folder cannot be removed; kBusy is returned and the folder stays.
  EXPECT_EQ(history.RemoveScanFolder(folder), kBusy);
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The hold ends with the process that took it, without an explicit release.
  EXPECT_FALSE(CScanHistory::IsScanRunning(folder)) << "a process that ended holds nothing";
  EXPECT_EQ(history.RemoveScanFolder(folder), kSuccess);
  EXPECT_FALSE(fs::exists(folder));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST_F(ScanHistoryTest, EntriesRoundTripThroughTheStoredBytes) {
  ScanHistoryEntry e = Entry(3, data_.Root() + "/12/", 777);
  e.imagePath = "/images/Äpfel/disk.img";
  e.imageWriteTime = 0x01D0ABCDEF012345ull;
  std::array<uint8_t, kHistoryEntrySize> bytes;
  ASSERT_TRUE(EncodeHistoryEntry(e, bytes));
  // The drive number is the first stored byte.
  EXPECT_EQ(bytes[0], 3);
  // 2048 = 0x0800, stored little-endian, so byte 8 is 0x00 and byte 9 is 0x08.
  EXPECT_EQ(bytes[8], 0x00);  // first sector 2048
  EXPECT_EQ(bytes[9], 0x08);
  // The image path starts at byte 80 in UTF-16LE, so '/' is followed by a zero high byte.
  EXPECT_EQ(bytes[80], '/') << "image path, UTF-16LE";
  EXPECT_EQ(bytes[81], 0);
  EXPECT_EQ(bytes[600], '/') << "folder";
  ScanHistoryEntry back = DecodeHistoryEntry(bytes);
  EXPECT_EQ(back.imagePath, e.imagePath);
  EXPECT_EQ(back.folder, e.folder);
  EXPECT_EQ(back.walk.filesFound, 5u);
  EXPECT_EQ(back.freeBytes, 777u);
  EXPECT_EQ(back.imageWriteTime, e.imageWriteTime);

  // One slash plus 258 characters is 259 UTF-16 units, the longest that fits; one more must be
  // refused.
  e.folder = "/" + std::string(258, 'f');  // 259 units: the longest that fits
  EXPECT_TRUE(EncodeHistoryEntry(e, bytes));
  e.folder += "f";
  EXPECT_FALSE(EncodeHistoryEntry(e, bytes));
  e.folder = "/bad\xFF/";
  // 0xFF cannot occur in UTF-8, so the name could not be turned into UTF-16 and back unchanged.
  EXPECT_FALSE(EncodeHistoryEntry(e, bytes)) << "not UTF-8: it would not come back the same";
}

TEST_F(ScanHistoryTest, LoadsWholeEntriesAndCompletesAnInterruptedSave) {
  struct Case {
    const char* file;  // where the history lies
    size_t extraBytes;
    size_t entries;
  };
  // Trailing bytes of two lengths after config, and a history found only in config.tmp, which load
  // must turn into config.
  const Case cases[] = {{"config", 500, 3}, {"config.tmp", 0, 3}, {"config", 1119, 3}};
  for (const Case& c : cases) {
    fs::remove_all(data_.Root());
    WriteHistory(data_.Root() + "/" + c.file, 41, {Entry(1, Folder(1)), Entry(2, Folder(2)), Entry(3, Folder(3))},
                 c.extraBytes);
    CScanHistory::ResetForTests();
    CScanHistory& history = CScanHistory::Instance();
    EXPECT_EQ(history.Counter(), 41u) << c.file;
    ASSERT_EQ(history.Entries().size(), c.entries) << c.file;
    EXPECT_EQ(history.Entries()[2].driveNumber, 3u);
    EXPECT_EQ(history.Entries()[1].folder, Folder(2));
    EXPECT_TRUE(fs::exists(data_.Root() + "/config"));
    EXPECT_FALSE(fs::exists(data_.Root() + "/config.tmp"));
  }
}

// A stored entry is resumed only if the source looks unchanged: same free bytes for a partition,
// same write time for an image. A mismatch leaves both the entry and its folder in place.
TEST_F(ScanHistoryTest, AChangedSourceIsNotResumedButKept) {
  test::TempDir images;
  const std::string image = images / "disk.img";
  test::WriteFile(image, std::vector<uint8_t>(4096, 1));
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The image's modification time, converted to the unit the entry stores; one unit less counts as
  // a write since.
  uint64_t imageTime = UnixToFileTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));

  struct Case {
    const char* what;
    uint64_t storedFree;       // free bytes in the entry; the source is unmounted, so it now has 0
    uint64_t storedImageTime;  // 0: a partition entry
    bool found;
  };
  const Case cases[] = {
      {"unchanged partition", 0, 0, true},
      {"partition with other free space", 4096, 0, false},
      {"unchanged image", 0, imageTime, true},
      {"image written since", 0, imageTime - 1, false},
  };
  for (const Case& c : cases) {
    ScanHistoryEntry e = Entry(1, Folder(7), c.storedFree);
    if (c.storedImageTime) {
      e.imagePath = image;
      e.imageWriteTime = c.storedImageTime;
    }
    WriteHistory(data_.Root() + "/config", 9, {Entry(4, Folder(3)), e});
    MakeFolder(7);
    CScanHistory::ResetForTests();
    CScanHistory& history = CScanHistory::Instance();
    ScanHistoryEntry out;
    int found = c.storedImageTime ? history.FindImageScan(image, out)
                                  : history.FindSourceScan(1, 2048, 1 << 20, "", out);
    EXPECT_EQ(found, c.found ? 1 : 0) << c.what;
    EXPECT_TRUE(fs::exists(Folder(7))) << c.what;
    EXPECT_EQ(history.Entries().size(), 2u) << c.what;
    // When nothing is resumed, the current folder is the one numbered by the stored counter, 9.
    EXPECT_EQ(history.GetScanFolder(), c.found ? Folder(7) : Folder(9)) << c.what;
    if (c.found) {
      EXPECT_EQ(out.walk.offsetInRun, 3u) << c.what;
    }
  }
}

TEST_F(ScanHistoryTest, APartitionIsNeverTakenForAnImageEntry) {
  ScanHistoryEntry image = Entry(1, Folder(5));
  image.imagePath = "/images/disk.img";
  WriteHistory(data_.Root() + "/config", 5, {image});
  MakeFolder(5);
  CScanHistory::ResetForTests();
  ScanHistoryEntry out;
  // An entry with an image path never matches a partition lookup, even with the same drive and
  // sectors.
  EXPECT_EQ(CScanHistory::Instance().FindSourceScan(1, 2048, 1 << 20, "", out), 0);
  EXPECT_TRUE(fs::exists(Folder(5)));
}

TEST_F(ScanHistoryTest, RemovingAFolderDropsEntriesThatDifferOnlyInCase) {
  const std::string lower = data_.Root() + "/scan/";
  const std::string upper = data_.Root() + "/SCAN/";
  WriteHistory(data_.Root() + "/config", 3, {Entry(1, lower), Entry(2, Folder(2)), Entry(3, upper)});
  fs::create_directories(lower);
  CScanHistory::ResetForTests();
  CScanHistory& history = CScanHistory::Instance();
  // Entries whose folder differs only in letter case are dropped along with the folder.
  EXPECT_EQ(history.RemoveScanFolder(lower), kSuccess);
  ASSERT_EQ(history.Entries().size(), 1u);
  EXPECT_EQ(history.Entries()[0].driveNumber, 2u);
  EXPECT_FALSE(fs::exists(lower));
  EXPECT_EQ(history.RemoveScanFolder(Folder(40)), kSuccess) << "a missing folder is no error";
}

TEST_F(ScanHistoryTest, FoldersOutsideTheRootAreNeverDeleted) {
  test::TempDir outside;
  std::ofstream(outside / "precious.txt") << "keep";
  WriteHistory(data_.Root() + "/config", 2,
               {Entry(1, outside.path().string() + "/", 99), Entry(2, data_.Root() + "/", 99)});
  CScanHistory::ResetForTests();
  CScanHistory& history = CScanHistory::Instance();
  ScanHistoryEntry out;
  EXPECT_EQ(history.FindSourceScan(1, 2048, 1 << 20, "", out), 0) << "stale: other free space";
  EXPECT_EQ(history.FindSourceScan(2, 2048, 1 << 20, "", out), 0);
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(data_.Root() + "/config")) << "the root itself stays";
  EXPECT_TRUE(history.Entries().empty()) << "the entries are dropped all the same";
  // A path that leads out of the root is refused rather than deleted.
  EXPECT_EQ(history.RemoveScanFolder(data_.Root() + "/.."), kAccessDenied);
}

TEST_F(ScanHistoryTest, RememberScanAddsUpdatesAndSaves) {
  CScanHistory& history = CScanHistory::Instance();
  history.BeginNewScan();
  std::string folder = history.GetScanFolder();
  MakeFolder(1);
  test::TempDir mount;  // any folder serves as the mount point whose free space is read
  // A real folder as mount point gives a non-zero free-space reading, stored in the entry.
  ASSERT_EQ(history.RememberScan(mount.path().string(), 2, 63, 1000, {10, 20, 0, 5, 1}, folder, ""), kSuccess);
  ASSERT_EQ(history.Entries().size(), 1u);
  EXPECT_NE(history.Entries()[0].freeBytes, 0u);
  // One save holds the counter and exactly one entry.
  EXPECT_EQ(fs::file_size(data_.Root() + "/config"), 8 + kHistoryEntrySize);

  // Remembered again while the free space differs: the running scan's own folder stays.
  ASSERT_EQ(history.RememberScan("", 2, 63, 1000, {10, 0, 0, 1000, 9}, folder, ""), kSuccess);
  ASSERT_EQ(history.Entries().size(), 1u);
  EXPECT_EQ(history.Entries()[0].walk.sectorsDone, 1000u);
  EXPECT_TRUE(fs::exists(folder));

  CScanHistory::ResetForTests();
  CScanHistory& loaded = CScanHistory::Instance();
  EXPECT_EQ(loaded.Counter(), 1u);
  ASSERT_EQ(loaded.Entries().size(), 1u);
  EXPECT_EQ(loaded.Entries()[0].walk.filesFound, 9u);
  EXPECT_EQ(loaded.Entries()[0].folder, folder);

  // A new scan of the same source gets an entry of its own; the earlier scan stays.
  loaded.BeginNewScan();
  std::string next = loaded.GetScanFolder();
  EXPECT_NE(next, folder);
  // The folder differs from the earlier entry's, so a second entry is added.
  ASSERT_EQ(loaded.RememberScan("", 2, 63, 1000, {}, next, ""), kSuccess);
  ASSERT_EQ(loaded.Entries().size(), 2u);
  EXPECT_EQ(loaded.Entries()[1].folder, next);
  EXPECT_TRUE(fs::exists(folder + "Fast_0_x"));
}

TEST_F(ScanHistoryTest, PathsThatCannotBeStoredAreRefused) {
  CScanHistory& history = CScanHistory::Instance();
  std::string longFolder = data_.Root() + "/" + std::string(300, 'x') + "/";
  // 300 characters exceed the 259-unit folder limit.
  EXPECT_EQ(history.RememberScan("", 0, 0, 10, {}, longFolder, ""), kFilenameTooLong);
  EXPECT_EQ(history.RememberScan("", 0, 0, 10, {}, Folder(1), "/img/" + std::string(300, 'i')), kFilenameTooLong);
  // 0xC3 opens a two-byte UTF-8 sequence that never ends, so the path is not valid UTF-8.
  EXPECT_EQ(history.RememberScan("", 0, 0, 10, {}, Folder(1), "/img/\xC3"), kInvalidParameter);
  EXPECT_TRUE(history.Entries().empty());
  EXPECT_FALSE(fs::exists(data_.Root() + "/config"));
}

TEST_F(ScanHistoryTest, ASaveThatFailsPartWayKeepsTheOldHistory) {
  CScanHistory& history = CScanHistory::Instance();
  history.BeginNewScan();
  ASSERT_EQ(history.RememberScan("", 1, 0, 100, {}, Folder(1), ""), kSuccess);
  const auto good = test::ReadFile(data_.Root() + "/config");
  ASSERT_EQ(good.size(), 8 + kHistoryEntrySize);

  // In a child, files may grow to 3,000 bytes only: two entries fit, the save of three fails in the middle.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns writing past the size limit into a failed write instead of killing
    // the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // 3,000 bytes hold the counter and two entries but not three.
    rlimit limit{3000, 3000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CScanHistory& h = CScanHistory::Instance();
    h.BeginNewScan();
    h.BeginNewScan();
    ResultCode a = h.RememberScan("", 2, 0, 100, {}, Folder(2), "");
    ResultCode b = h.RememberScan("", 3, 0, 100, {}, Folder(3), "");
    ::_exit(a == kSuccess && b != kSuccess ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second save must fail";
  auto now = test::ReadFile(data_.Root() + "/config");
  // The failed save left the two-entry copy, not a truncated three-entry one.
  EXPECT_EQ(now.size(), 8 + 2 * kHistoryEntrySize) << "the last good copy";
  EXPECT_FALSE(fs::exists(data_.Root() + "/config.tmp"));

  // The same when config.tmp cannot even be created.
  fs::create_directories(data_.Root() + "/config.tmp/x");
  EXPECT_NE(history.SaveHistory(), kSuccess);
  EXPECT_EQ(test::ReadFile(data_.Root() + "/config"), now);
}

TEST_F(ScanHistoryTest, TheRootIsMadeAbsoluteAndPlain) {
  test::TempDir dir;
  ::setenv("SELVANE_DATA_DIR", (dir.path().string() + "/x/../data/").c_str(), 1);
  CScanHistory::ResetForTests();
  CScanHistory& history = CScanHistory::Instance();
  // The "x/.." and the trailing slash are resolved away, and ScanLog is appended.
  EXPECT_EQ(history.Root(), dir.path().string() + "/data/ScanLog");
  history.BeginNewScan();
  CScanLog log;
  EXPECT_EQ(log.OpenLog(history.GetScanFolder(), "Fast_0_x"), kSuccess);
  EXPECT_TRUE(fs::exists(dir / "data/ScanLog/1/Fast_0_x"));
}

TEST_F(ScanHistoryTest, ScanLogsAreOpenedInTheCurrentScanFolder) {
  CScanHistory& history = CScanHistory::Instance();
  history.BeginNewScan();
  // The second number makes Folder(2) current.
  history.BeginNewScan();
  CScanLog log;
  ASSERT_EQ(log.OpenLog(history.GetScanFolder(), "Fast_0_x"), kSuccess);
  EXPECT_EQ(log.MainPath(), Folder(2) + "Fast_0_x");
  // Opening a log creates the main file and its _Relation and _DirInfo companions in the same
  // folder.
  EXPECT_TRUE(fs::exists(Folder(2) + "Fast_0_x_Relation"));
  EXPECT_TRUE(fs::exists(Folder(2) + "Fast_0_x_DirInfo"));
}

}  // namespace
}  // namespace selvane
