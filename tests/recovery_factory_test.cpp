/*
 * Exercises the factory that picks a recovery engine for an image file or a drive partition, and
 * checks rules that every engine keeps. ExtImage builds a minimal ext volume, so tests can tell
 * the fast ext engine apart from a refusal without a real fixture. Each factory call takes a
 * ScanFolders value naming where logs go. OpenRecoveryForImage also returns a result code and a
 * separate deep-scan pointer, while CreateRecoveryForImage returns only the engine. The
 * engine-contract tests use default-constructed engines with no source or log open, so every call
 * in them must fail, and each engine must fail the same way.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/fast_exfat_recovery.h"
#include "engine/fast_ext_recovery.h"
#include "engine/fast_fat_recovery.h"
#include "engine/fast_ntfs_recovery.h"
#include "engine/file_type_recovery.h"
#include "engine/professional_exfat_recovery.h"
#include "engine/professional_fat_recovery.h"
#include "engine/professional_ntfs_recovery.h"
#include "engine/professional_recovery.h"
#include "engine/recovery_factory.h"
#include "results/scan_log.h"
#include "support/data_dir.h"
#include "support/record_tree.h"
#include "support/scan_folders.h"
#include "support/test_support.h"

namespace selvane {
namespace {

using test::TempDir;

// A volume image whose first 16 KiB hold an ext superblock at offset 1,024.
std::vector<uint8_t> ExtImage(size_t size) {
  // Zero-filled, so every superblock field not written below reads as zero. The writes reach byte
  // 1,111, so size must be at least that; the 16 KiB - 1 case still holds the whole superblock.
  std::vector<uint8_t> b(size, 0);
  // Stores v little-endian, lowest byte first, which is the byte order of ext on-disk fields.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
  };
  const size_t sb = 1024;
  put32(sb + 0x00, 2048);
  put32(sb + 0x04, 8192);
  put32(sb + 0x14, 1);
  put32(sb + 0x20, 8192);
  put32(sb + 0x28, 2048);
  // These two bytes form the ext signature 0xEF53 in little-endian order.
  b[sb + 0x38] = 0x53;
  b[sb + 0x39] = 0xEF;
  put32(sb + 0x54, 11);
  return b;
}

// Two fast scans of one volume in one process, each in the folder its caller
// gave it, the second run while the first is under way: each keeps its own
// log, both list the same files, and the scan history is not touched.
TEST(RecoveryFactory, TwoScansWorkInTheirOwnFoldersAtOnce) {
  const std::string image = test::Fixture("fat16.img");
  if (image.empty()) GTEST_SKIP() << "fat16.img is not in this build";
  test::DataDirScope data;
  TempDir dir;
  const std::string first = dir / "first/", second = dir / "second/";
  // Both engines read the same image but log into different folders given by the caller, not into
  // the shared history root.
  auto a = CreateRecoveryForImage(image, 1, ScanMode::Fast, {first, nullptr});
  auto b = CreateRecoveryForImage(image, 2, ScanMode::Fast, {second, nullptr});
  ASSERT_TRUE(a && b);
  bool secondRan = false;
  a->SetCallbacks(
      [&](int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t) {
        if (!secondRan) {
          secondRan = true;
          EXPECT_EQ(b->Scan(""), kSuccess);
        }
        return 0;
      },
      nullptr, 100);
  ASSERT_EQ(a->Scan(""), kSuccess);
  // Proves the callback fired at least once; otherwise the two scans never overlapped.
  ASSERT_TRUE(secondRan);

  for (const std::string& folder : {first, second}) {
    std::string log;
    // Each folder must hold its own fast log, so neither scan wrote into the other's folder.
    EXPECT_EQ(FindLogFile(kFastLogPrefix, log, folder), kSuccess);
    EXPECT_FALSE(log.empty()) << folder;
  }
  const std::set<std::string> found = test::Paths(test::ListTree(*a));
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(test::Paths(test::ListTree(*b)), found);
  // Scans given explicit folders must not create the data root where the scan history keeps its
  // numbered folders.
  EXPECT_FALSE(std::filesystem::exists(data.Root()));
}

TEST(RecoveryFactory, ExtVolumeInFastModeGivesAnEngineThatFindsNothing) {
  TempDir dir;
  test::WriteFile(dir / "ext.img", ExtImage(64 * 1024));
  auto engine = CreateRecoveryForImage(dir / "ext.img", 1, ScanMode::Fast, test::CurrentScanFolders());
  ASSERT_NE(engine, nullptr);
  // A recognized ext volume in fast mode gives the ext engine; the volume holds no files, so the
  // scan succeeds with no records and an empty category.
  EXPECT_NE(dynamic_cast<CFastExtRecovery*>(engine.get()), nullptr);
  EXPECT_EQ(engine->Scan(""), kSuccess);
  EXPECT_EQ(engine->GetRecordCount(), 0u);
  std::vector<ScanLogRecord> found;
  EXPECT_EQ(engine->QueryCategory(".other", found), kSuccess);
  EXPECT_TRUE(found.empty());
}

// Without an engine the factory says why, so a caller need not open the source again to find out.
TEST(RecoveryFactory, NoFastEngineForUnknownShortOrMissingImagesAndTheReason) {
  TempDir dir;
  test::WriteFile(dir / "zero.img", std::vector<uint8_t>(64 * 1024, 0));
  test::WriteFile(dir / "short.img", ExtImage(16 * 1024 - 1));
  const struct {
    const char* image;
    ResultCode result;
  } cases[] = {{"zero.img", kUnrecognizedVolume}, {"short.img", kReadFault}, {"missing.img", kFileNotFound}};
  for (const auto& c : cases) {
    const OpenedEngine opened = OpenRecoveryForImage(dir / c.image, 1, ScanMode::Fast, test::CurrentScanFolders());
    EXPECT_EQ(opened.engine, nullptr) << c.image;
    EXPECT_EQ(opened.deepScan, nullptr) << c.image;
    EXPECT_EQ(opened.result, c.result) << c.image;
    // CreateRecoveryForImage refuses the same cases, but gives no reason.
    EXPECT_EQ(CreateRecoveryForImage(dir / c.image, 1, ScanMode::Fast, test::CurrentScanFolders()), nullptr) << c.image;
  }
}

// The deep scan comes with its own type; a fast engine without it.
TEST(RecoveryFactory, DeepScanIsGivenAsItself) {
  TempDir dir;
  test::WriteFile(dir / "zero.img", std::vector<uint8_t>(64 * 1024, 0));
  test::WriteFile(dir / "ext.img", ExtImage(64 * 1024));
  // Professional mode yields an engine even for an all-zero image, with result kSuccess, because a
  // deep scan does not depend on a recognized file system.
  const OpenedEngine deep = OpenRecoveryForImage(dir / "zero.img", 1, ScanMode::Professional, test::CurrentScanFolders());
  ASSERT_NE(deep.engine, nullptr);
  EXPECT_EQ(deep.result, kSuccess);
  // deepScan is cast to the engine's base interface, so the check compares pointers to the same
  // object.
  EXPECT_EQ(static_cast<IFileRecoveryParse*>(deep.deepScan), deep.engine.get());
  const OpenedEngine fast = OpenRecoveryForImage(dir / "ext.img", 1, ScanMode::Fast, test::CurrentScanFolders());
  ASSERT_NE(fast.engine, nullptr);
  EXPECT_EQ(fast.deepScan, nullptr);
}

TEST(RecoveryFactory, PartitionOfADriveIsClassifiedAtItsFirstSector) {
  TempDir dir;
  // A drive with 4 KiB sectors whose partition starts at drive sector 4.
  std::vector<uint8_t> disk(4 * 4096, 0);
  auto volume = ExtImage(64 * 1024);
  disk.insert(disk.end(), volume.begin(), volume.end());
  test::WriteFile(dir / "disk.img", disk);
  test::FakeSysfs sysfs(dir.path() / "root");
  // The size is given in 512-byte units: (16,384 + 65,536) / 512 = 160, which is 20 sectors of
  // 4,096 bytes.
  sysfs.AddDisk("sdb", dir / "disk.img", disk.size() / 512, 4096, true, "usb1/1-1");

  // Drive 0, starting at sector 4, 16 sectors long: 16 × 4,096 = 65,536 bytes, exactly the ext
  // volume.
  auto engine = CreateRecoveryForDisk(0, 4, 16, 1, ScanMode::Fast, test::CurrentScanFolders());
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(dynamic_cast<CFastExtRecovery*>(engine.get()), nullptr);
  const ScanFolders folders = test::CurrentScanFolders();
  EXPECT_EQ(CreateRecoveryForDisk(0, 0, 20, 1, ScanMode::Fast, folders), nullptr) << "sector 0 holds nothing known";
  // Sectors 5 through 20 would need 21 sectors, one more than the 20 the drive has.
  EXPECT_EQ(CreateRecoveryForDisk(0, 5, 16, 1, ScanMode::Fast, folders), nullptr) << "read past the end of the drive";
  EXPECT_EQ(CreateRecoveryForDisk(3, 4, 16, 1, ScanMode::Fast, folders), nullptr) << "no such drive";
}

// Without a log no engine knows a record: each says so alike, with no path.
TEST(EngineContract, FolderPathWithoutALogIsRefusedByEveryFileSystemEngine) {
  std::vector<std::pair<const char*, std::unique_ptr<IFileRecoveryParse>>> engines;
  engines.emplace_back("fast FAT", std::make_unique<CFastFatRecovery>());
  engines.emplace_back("fast exFAT", std::make_unique<CFastExFatRecovery>());
  engines.emplace_back("fast NTFS", std::make_unique<CFastNtfsRecovery>());
  engines.emplace_back("fast ext", std::make_unique<CFastExtRecovery>());
  engines.emplace_back("formatted FAT", std::make_unique<CProfessionalFatRecovery>());
  engines.emplace_back("formatted exFAT", std::make_unique<CProfessionalExFatRecovery>());
  engines.emplace_back("formatted NTFS", std::make_unique<CProfessionalNtfsRecovery>());
  for (auto& [what, engine] : engines) {
    SCOPED_TRACE(what);
    // Starts non-empty, so the test can check that a refusal clears the output.
    std::string path = "stale/";
    EXPECT_EQ(engine->QueryFolderPath(ScanLogRecord{}, path), kInvalidParameter);
    EXPECT_EQ(path, "");
  }
}

// A file that an engine cannot copy (here: no source is open) ends with one
// report of its error, as every file of a recovery does, and leaves no file.
TEST(EngineContract, AFileThatCannotBeCopiedIsReportedOnceByEveryEngine) {
  TempDir dir;
  struct Engine {
    const char* what;
    std::unique_ptr<IFileRecoveryParse> engine;
    // Stamped on the record, so the record names the engine that is asked to recover it.
    uint32_t engineCode;
  };
  std::vector<Engine> engines;
  engines.push_back({"fast FAT", std::make_unique<CFastFatRecovery>(), kEngineFastFat});
  engines.push_back({"fast exFAT", std::make_unique<CFastExFatRecovery>(), kEngineFastExFat});
  engines.push_back({"fast NTFS", std::make_unique<CFastNtfsRecovery>(), kEngineFastNtfs});
  engines.push_back({"formatted FAT", std::make_unique<CProfessionalFatRecovery>(), kEngineProFat});
  engines.push_back({"formatted exFAT", std::make_unique<CProfessionalExFatRecovery>(), kEngineProExFat});
  engines.push_back({"formatted NTFS", std::make_unique<CProfessionalNtfsRecovery>(), kEngineProNtfs});
  engines.push_back({"carving", std::make_unique<CFileTypeRecovery>(), kEngineCarving});
  for (Engine& e : engines) {
    SCOPED_TRACE(e.what);
    std::vector<std::pair<int32_t, ResultCode>> reports;
    e.engine->SetCallbacks(nullptr,
                           [&](int32_t percent, int32_t, ResultCode error, const std::string&) {
                             reports.emplace_back(percent, error);
                             return 0;
                           },
                           100);
    ScanLogRecord file;
    file.EngineCode = e.engineCode;
    file.ClusterBytes = 4096;
    file.ItemId = 2;
    file.FileSize = 1000;
    file.SetName("a.txt");
    const std::string destination = dir / (std::string(e.what) + ".txt");
    // No source is open, so the copy cannot succeed.
    const ResultCode rc = e.engine->RecoverItem(file, destination, 0);
    EXPECT_NE(rc, kSuccess);
    ASSERT_EQ(reports.size(), 1u);
    // Exactly one report, at 100 percent, carrying the very code that RecoverItem returned.
    EXPECT_EQ(reports[0], std::make_pair(100, rc));
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
}

}  // namespace
}  // namespace selvane
