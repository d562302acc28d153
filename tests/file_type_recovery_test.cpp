// The carving engine: what CarveSector records and how far the walk may skip,
// the root-only folder queries, and reading carved files back for recovery
// and preview.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/file_type_recovery.h"
#include "recovery/recovery_run.h"
#include "platform/user_folders.h"
#include "support/carving_sources.h"
#include "support/data_dir.h"
#include "support/test_support.h"
#include "support/scan_folders.h"

namespace selvane {
namespace {

using namespace std::literals;
using test::Put;
namespace fs = std::filesystem;

// Each test gets a fresh image, a fresh engine and a separate device, walk_, that the Carve helper
// reads raw sectors from; found_ is passed on every CarveSector call, so it counts files across
// calls.
class FileTypeRecoveryTest : public ::testing::Test {
 protected:
  // An image of 3,000 sectors of filler with a JPEG of 10,000 bytes at sector
  // 2,000 and a BMP at sector 2,100.
  void SetUp() override {
    std::vector<uint8_t> image(512 * 3000, 0x11);
    Put(image, 512 * 2000, "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"sv);
    // The two closing bytes sit at offsets 9,998 and 9,999, so the JPEG ends at byte 10,000, the
    // FileSize checked later.
    Put(image, 512 * 2000 + 9998, "\xFF\xD9"sv);
    // Zeroes the 240 bytes from the JPEG's end to the end of sector 2,019, since 20 sectors of 512
    // bytes are 10,240 bytes. 10,000 bytes take 19.5 sectors, rounded up to 20, which is why the
    // walk skips 20 sectors.
    std::fill_n(image.begin() + 512 * 2000 + 10000, 512 * 20 - 10000, 0);
    Put(image, 512 * 2100, "BM\x36\x10\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00"sv);
    imagePath_ = dir_ / "disk.img";
    test::WriteFile(imagePath_, image);
    engine_.SetScanFolder(test::CurrentScanFolder());
    // The 7 passed here is what carved records carry as VolumeLetter.
    ASSERT_EQ(engine_.OpenImage(imagePath_, 7), kSuccess);
    ASSERT_EQ(OpenImageFile(imagePath_, walk_), kSuccess);
  }

  // Feeds CarveSector one sector read through walk_. consumed is preset to 1 first, so a call that
  // leaves it alone reads back as 1.
  ResultCode Carve(uint64_t sector, uint64_t& consumed) {
    std::vector<uint8_t> data(512);
    uint32_t read = 0;
    ReadSectors(1, walk_, data.data(), sector, 512, read);
    consumed = 1;
    return engine_.CarveSector(512, data, sector, sector, walk_.totalSectors, -1, walk_, consumed, found_);
  }

  test::DataDirScope data_;
  test::TempDir dir_;
  std::string imagePath_;
  CFileTypeRecovery engine_;
  DiskDevice walk_;
  uint64_t found_ = 0;
};

TEST_F(FileTypeRecoveryTest, CarvedFilesAreRecordedInTheRoot) {
  uint64_t consumed = 0;
  // Sector 1,999 is filler with no signature: it is refused and the walk moves on by one sector.
  EXPECT_EQ(Carve(1999, consumed), kInvalidParameter);
  EXPECT_EQ(consumed, 1u);
  ASSERT_EQ(Carve(2000, consumed), kSuccess);
  EXPECT_EQ(consumed, 20u) << "the walk goes on at sector 2,020";
  ASSERT_EQ(Carve(2100, consumed), kSuccess);
  EXPECT_EQ(consumed, 1u) << "a BMP's size comes from its header: the walk goes on with the next sector";
  EXPECT_EQ(found_, 2u);
  EXPECT_EQ(engine_.GetRecordCount(), 2u);

  std::vector<ScanLogRecord> root;
  ASSERT_EQ(engine_.QueryFolder(nullptr, 0, root), kSuccess);
  ASSERT_EQ(root.size(), 2u);
  // The test does not rely on the order of root entries, so the JPEG is picked by name. Its name
  // is its start sector with the type's extension.
  const ScanLogRecord& jpeg = root[0].NameView() == "2000.jpg" ? root[0] : root[1];
  EXPECT_EQ(jpeg.NameView(), "2000.jpg");
  EXPECT_EQ(jpeg.FileSize, 10000u);
  EXPECT_EQ(jpeg.LocationSector, 2000u);
  EXPECT_EQ(jpeg.VolumeLetter, 7u);
  EXPECT_EQ(jpeg.EngineCode, kEngineCarving);
  EXPECT_EQ(jpeg.ClusterBytes, kNoClusterSize);
  EXPECT_EQ(jpeg.Intact, 1u);
  EXPECT_EQ(jpeg.IsFolder, 0u);
  EXPECT_EQ(jpeg.ItemId, 0u);
  EXPECT_EQ(jpeg.CreationTime, 0u);

  std::vector<ScanLogRecord> none;
  // The same vector is passed to both calls, so checking that it is empty afterwards proves that
  // neither call added anything.
  EXPECT_EQ(engine_.QueryFolder(&jpeg, 0, none), kSuccess);
  EXPECT_EQ(engine_.QueryFolder(nullptr, 1, none), kSuccess);
  EXPECT_TRUE(none.empty()) << "carved files have no folders";
  uint32_t count = 0;
  EXPECT_EQ(engine_.QueryFileCount(nullptr, 0, count), kSuccess);
  EXPECT_EQ(count, 2u);
  std::vector<ScanLogRecord> pictures;
  // A pattern of wildcards separated by '|' matches either extension, so both carved files are
  // returned.
  EXPECT_EQ(engine_.QueryCategory("*.jpg|*.bmp", pictures), kSuccess);
  EXPECT_EQ(pictures.size(), 2u);
}

TEST_F(FileTypeRecoveryTest, RecoverItemWritesExactlyTheFileSize) {
  ScanLogRecord record;
  record.SetName("2000.jpg");
  // 1,000 bytes need two sectors (1,024 bytes), but only FileSize bytes may be written.
  record.FileSize = 1000;
  record.LocationSector = 2000;
  std::vector<std::tuple<int32_t, int32_t, ResultCode>> calls;
  engine_.SetCallbacks(nullptr,
                       [&](int32_t percent, int32_t scale, ResultCode error, const std::string&) {
                         calls.emplace_back(percent, scale, error);
                         return 0;
                       },
                       100);
  // The out/sub folders do not exist yet; the recovery has to create them before the file can be
  // written and read back.
  const std::string path = dir_ / "out/sub/2000.jpg";
  ASSERT_EQ(engine_.RecoverItem(record, path, 0), kSuccess);
  const auto written = test::ReadFile(path);
  ASSERT_EQ(written.size(), 1000u);
  const auto image = test::ReadFile(imagePath_);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), image.begin() + 512 * 2000));
  ASSERT_EQ(calls.size(), 1u) << "one chunk of two sectors, reported once";
  EXPECT_EQ(calls[0], std::make_tuple(100, 100, kSuccess));

  // A file reaching past the end of the source: the read fails and is reported.
  calls.clear();
  // Sector 2,999 is the image's last sector, so the second sector of this 1,000-byte file lies
  // past the end. The final progress call carries the fault.
  record.LocationSector = 2999;
  EXPECT_EQ(engine_.RecoverItem(record, path, 0), kReadFault);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_tuple(100, 100, kReadFault));
}

// A file takes its name only when it is whole; a run repeated into the same
// folder keeps what is there whole and completes what is not.
TEST_F(FileTypeRecoveryTest, OnlyWholeFilesGetTheirNameAndARepeatedRunIsSafe) {
  ScanLogRecord record;
  record.SetName("big.jpg");
  // 307,200 bytes from sector 1,000 end at sector 1,600, well inside the image.
  record.FileSize = 512 * 600;  // several copy chunks
  record.LocationSector = 1000;
  const std::vector<RecoveryItem> items{{&engine_, record, {}}};
  const std::string out = dir_ / "out";
  // The file goes into a photo folder. While it is incomplete it has '.incomplete' inserted before
  // its extension.
  const std::string whole = out + "/photo/big.jpg", partial = out + "/photo/big.incomplete.jpg";
  RecoveryTally tally;
  std::vector<std::pair<std::string, ResultCode>> results;
  auto onResult = [&](const std::string& path, ResultCode rc) { results.emplace_back(path, rc); };
  auto never = [](const std::string&, int32_t) { return false; };

  // Stopped (Ctrl-C) after the first chunk: the part stays, marked, and fails.
  int calls = 0;
  // The stop callback answers false once and true from its second call on, so exactly one chunk is
  // copied before the run stops.
  EXPECT_EQ(RunRecovery(items, out, onResult, [&](const std::string&, int32_t) { return ++calls > 1; }, tally),
            kScanStopCode);
  EXPECT_EQ(tally.failed, 1u);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].second, kScanStopCode);
  EXPECT_FALSE(fs::exists(whole));
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_GT(fs::file_size(partial), 0u);
  EXPECT_LT(fs::file_size(partial), record.FileSize);

  // Run again: the incomplete file is completed under its name.
  EXPECT_EQ(RunRecovery(items, out, onResult, never, tally), kSuccess);
  EXPECT_EQ(tally.failed, 0u);
  EXPECT_EQ(results.back(), std::make_pair(whole, kSuccess));
  EXPECT_EQ(fs::file_size(whole), record.FileSize);
  EXPECT_FALSE(fs::exists(partial));

  // And again: the whole file is there already, nothing new is written.
  EXPECT_EQ(RunRecovery(items, out, onResult, never, tally), kSuccess);
  EXPECT_EQ(results.back(), std::make_pair(whole, kSuccess));
  // Only the whole file remains in the folder: no numbered copy was made and no marked part was
  // left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out + "/photo"), fs::directory_iterator{}), 1);

  // Another file of the same name gets a number, also on a repeated run.
  std::vector<RecoveryItem> other = items;
  other[0].record.LocationSector = 2000;
  // Both passes must name the file big(1).jpg. The second pass finds that file whole rather than
  // making a big(2).jpg.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunRecovery(other, out, onResult, never, tally), kSuccess);
    EXPECT_EQ(results.back(), std::make_pair(out + "/photo/big(1).jpg", kSuccess)) << run;
  }

  // A read error part-way: the data read stays under the marked name only.
  other[0].record.SetName("cut.jpg");
  // 600 sectors from 2,800 would end at 3,400, past the 3,000-sector image. The first chunk of 128
  // sectors (2,800 to 2,927) is read, and the next chunk fails.
  other[0].record.LocationSector = 2800;  // the second chunk reaches past the end
  // The run as a whole still succeeds. The failed item shows only in tally.failed and in the
  // marked file, which holds the 65,536 bytes read before the fault.
  EXPECT_EQ(RunRecovery(other, out, onResult, never, tally), kSuccess);
  EXPECT_EQ(tally.failed, 1u);
  EXPECT_FALSE(fs::exists(out + "/photo/cut.jpg"));
  EXPECT_EQ(fs::file_size(out + "/photo/cut.incomplete.jpg"), 512u * 128);
}

TEST_F(FileTypeRecoveryTest, PreviewGoesToATemporaryFileOrTheBuffer) {
  const std::string root = ScanLogRoot();
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"x.docx", root + "/x.docx"},
      {"y.png", root + "/tmp.jpg"},
      {"z.mp3", root + "/tmp.avi"},
      {"v.mkv", root + "/tmp.avi"},
      {"w.ttf", ""},
  };
  for (const auto& c : cases) {
    ScanLogRecord record;
    record.SetName(c.name);
    record.FileSize = 10000;
    record.LocationSector = 2000;
    std::string tempPath;
    std::vector<uint8_t> buffer(4096);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    int hundred = 0;
    ASSERT_EQ(engine_.ReadItemData(record, tempPath, buffer, size,
                                   [&](int32_t percent, ResultCode) {
                                     // Counts progress reports of 100; each case must report
                                     // completion exactly once.
                                     hundred += percent == 100;
                                     return 0;
                                   }),
              kSuccess)
        << c.name;
    EXPECT_EQ(tempPath, c.target) << c.name;
    EXPECT_EQ(hundred, 1) << c.name;
    if (c.target.empty()) {
      // The 10,000-byte file is cut to the buffer's 4,096 bytes. Its first byte is the first byte
      // of the header written at sector 2,000.
      EXPECT_EQ(size, 4096u) << "as much as the buffer holds";
      EXPECT_EQ(buffer[0], 0xFF);
    } else {
      // When the data goes to a file, size comes back as 0 and the whole FileSize is in the file.
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(test::ReadFile(c.target).size(), 10000u) << c.name;
    }
  }
}

TEST_F(FileTypeRecoveryTest, FailedPreviewLeavesNoTemporaryFile) {
  ScanLogRecord record;
  record.SetName("y.png");
  record.FileSize = 512 * 300;  // runs past the end of the image
  // 300 sectors from 2,900 would run to 3,200, past the image's end.
  record.LocationSector = 2900;
  std::string tempPath;
  std::vector<uint8_t> buffer(16);
  uint32_t size = 16;
  std::vector<std::pair<int32_t, ResultCode>> calls;
  EXPECT_EQ(engine_.ReadItemData(record, tempPath, buffer, size,
                                 [&](int32_t percent, ResultCode error) {
                                   calls.emplace_back(percent, error);
                                   return 0;
                                 }),
            kReadFault);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(100, kReadFault));
  // Whether or not tempPath was filled in, no file may remain at it.
  EXPECT_FALSE(std::filesystem::exists(tempPath));
}

TEST(FileTypeRecovery, WithoutALogQueriesFindNothing) {
  // The engine has a scan folder but no image opened: queries succeed with nothing in them.
  CFileTypeRecovery engine;
  engine.SetScanFolder(test::CurrentScanFolder());
  std::vector<ScanLogRecord> out;
  EXPECT_EQ(engine.QueryFolder(nullptr, 0, out), kSuccess);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(engine.GetRecordCount(), 0u);
  EXPECT_EQ(engine.SetSearchProgress(nullptr), kInvalidParameter);
}

}  // namespace
}  // namespace selvane
