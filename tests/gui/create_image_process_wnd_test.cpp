// The disk image window copying a (fake sysfs) drive into an image file, and
// the checks of a proposed image path.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <unistd.h>

#include <cstdio>

#include "app/create_image_process_wnd.h"
#include "platform/read_faults.h"
#include "process_test_support.h"

using namespace selvane;
using namespace selvane::test;
using selvane::app::CCreateImageProcessWnd;
using selvane::app::ImageDestinationProblem;

namespace {

class CreateImageProcessWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = Fixture("fat32.img");
    ASSERT_FALSE(image_.empty());
    sysfs_.AddDisk("sdb", image_, std::filesystem::file_size(image_) / 512, 512, true, "usb1/1-1");
  }
  ScopedCatalogue catalogue_{{{"English", EnglishTexts()}}};
  TempDir dir_;
  FakeSysfs sysfs_{dir_.path() / "root"};
  std::string image_;
};

}  // namespace

TEST_F(CreateImageProcessWndTest, CopiesTheDriveByteForByteWithSkipOnByDefault) {
  const std::string copy = dir_ / "copy.img";
  CCreateImageProcessWnd window(nullptr, 0, 0, 0, copy);
  bool skipChecked = false;
  FinishWhenDone("UICreateImageProcessWnd",
                 [&](QWidget* shown) { skipChecked = shown->findChild<QCheckBox*>("skipbad")->isChecked(); });
  EXPECT_EQ(window.Run(), ui::kCloseOk);
  EXPECT_TRUE(skipChecked);
  EXPECT_EQ(window.sectorsSkipped(), 0u);
  EXPECT_EQ(window.findChild<QLabel*>("result")->text(), "The disk image is ready.");
  EXPECT_EQ(Sha256OfFile(copy), Sha256OfFile(image_));
}

// With the skip box on (its default) a drive with bad sectors is copied to
// the end, zeros in their place, and the window tells how many there were.
TEST_F(CreateImageProcessWndTest, SkipBadCopiesPastBadSectorsAndCountsThem) {
  const std::string failing = dir_ / "failing.img";
  std::filesystem::copy_file(image_, failing);
  sysfs_.AddDisk("sdc", failing, std::filesystem::file_size(failing) / 512, 512, true, "usb1/1-2");
  selvane::AddReadFault(failing, 100 * 512, 103 * 512);
  const std::string copy = dir_ / "copy.img";
  CCreateImageProcessWnd window(nullptr, 1, 0, 0, copy);
  FinishWhenDone("UICreateImageProcessWnd");
  const int closed = window.Run();
  selvane::ClearReadFaults();
  EXPECT_EQ(closed, ui::kCloseOk);
  EXPECT_EQ(window.sectorsSkipped(), 3u);
  EXPECT_EQ(window.findChild<QLabel*>("result")->text(),
            ui::Message("MSG0224").replace(QStringLiteral("%d"), QStringLiteral("3")));
  std::vector<uint8_t> expected = ReadFile(failing);
  std::fill(expected.begin() + 100 * 512, expected.begin() + 103 * 512, 0);
  EXPECT_TRUE(ReadFile(copy) == expected) << "the bad sectors as zeros, the rest as on the drive";
}

TEST_F(CreateImageProcessWndTest, DestinationChecks) {
  struct Case {
    std::string path;
    uint64_t bytes;
    const char* problem;
  } cases[] = {
      {dir_ / "fine.img", 1 << 20, ""},
      {sysfs_.DevPath("sdb"), 1 << 20, "MSG0218"},   // the drive itself
      {dir_ / "huge.img", ~0ull >> 2, "MSG0221"},    // more than any free space
  };
  for (const Case& c : cases) EXPECT_EQ(ImageDestinationProblem(0, c.bytes, c.path), c.problem) << c.path;
}

// The cancel question holds the copy while it is open: No goes on, Yes stops
// it with the part copied so far in the file.
TEST_F(CreateImageProcessWndTest, CancelQuestionHoldsTheCopyNoGoesOnYesStops) {
  const std::string big = SparseImage(dir_, "big.img", 8ull << 30);
  sysfs_.AddDisk("sdc", big, (8ull << 30) / 512, 512, true, "usb1/1-2");
  const std::string copy = dir_ / "copy.img";
  CCreateImageProcessWnd window(nullptr, 1, 0, 0, copy);
  QWidget* shownWindow = nullptr;
  bool heldWhileAsked = false, wentOnAfterNo = false;
  QString sectorsAtNo;
  auto askSoon = [&] { QTimer::singleShot(100, shownWindow, [&] { Click(shownWindow, "cancelbtn"); }); };
  auto steps = AnswerInOrder({
      {"UICreateImageProcessWnd",
       [&](QWidget* shown) {
         shownWindow = shown;
         FinishWhenDone("UICreateImageProcessWnd");
         askSoon();
       }},
      {"UIMessageBox",
       [&](QWidget* box) {
         auto* sectors = shownWindow->findChild<QLabel*>("sectors");
         QTest::qWait(50);
         const QString before = sectors->text();
         QTest::qWait(300);
         heldWhileAsked = sectors->text() == before;
         sectorsAtNo = sectors->text();
         Click(box, "cancelbtn");  // No
         QTimer::singleShot(300, shownWindow, [&] {
           wentOnAfterNo = shownWindow->findChild<QLabel*>("sectors")->text() != sectorsAtNo;
           Click(shownWindow, "cancelbtn");
         });
       }},
      {"UIMessageBox", [&](QWidget* box) { Click(box, "okbtn"); }},  // Yes
  });
  EXPECT_EQ(window.Run(), ui::kCloseCancel);
  EXPECT_EQ(*steps, 3);
  EXPECT_TRUE(heldWhileAsked);
  EXPECT_TRUE(wentOnAfterNo);
  EXPECT_EQ(window.result(), kScanStopCode);
  EXPECT_EQ(window.findChild<QLabel*>("result")->text(), ui::Message("MSG0225"));
  EXPECT_LT(std::filesystem::file_size(copy), 8ull << 30);
}

// A FAT destination cannot hold a file of 4 GiB or more (FAT12/16 as the
// msdos driver writes them: 2 GiB), whatever its free space: told before the
// free space. Mounted with fusefat (any FAT: the FAT32 limit) and, where the
// kernel can, as msdos.
TEST(ImageDestination, FatDestinationsRefuseFilesTooLargeForThem) {
  const std::string fat = Fixture("fat32.img");
  ASSERT_FALSE(fat.empty());
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "FUSE cannot mount here";
  if (RunShell("command -v fusefat >/dev/null").exitCode != 0) GTEST_SKIP() << "fusefat is not installed";
  TempDir dir;
  const std::string volume = dir / "fat.img", mountPoint = dir / "mnt";
  std::filesystem::copy_file(fat, volume);
  std::filesystem::create_directory(mountPoint);
  if (RunShell("fusefat -o ro " + ShellQuote(volume) + " " + ShellQuote(mountPoint) + " >/dev/null 2>&1").exitCode != 0)
    GTEST_SKIP() << "fusefat cannot mount here";
  const uint64_t tooBigForFat = 5ull << 30, fitsFat32 = 3ull << 30;
  EXPECT_EQ(ImageDestinationProblem(0, tooBigForFat, mountPoint + "/disk.img"), "MSG0220");
  EXPECT_EQ(ImageDestinationProblem(0, fitsFat32, mountPoint + "/disk.img"), "MSG0221") << "then its free space";
  RunShell("umount " + ShellQuote(mountPoint));

  // FAT16 under the kernel's msdos driver: the 2 GiB limit.
  const std::string fat16 = dir / "fat16.img";
  std::filesystem::copy_file(Fixture("fat16.img"), fat16);
  if (RunShell("mount -t msdos -o loop,ro " + ShellQuote(fat16) + " " + ShellQuote(mountPoint) + " >/dev/null 2>&1")
          .exitCode != 0) {
    std::printf("note: the msdos case was not checked (the kernel cannot mount msdos here)\n");
    return;
  }
  const std::string problem = ImageDestinationProblem(0, fitsFat32, mountPoint + "/disk.img").toStdString();
  RunShell("umount " + ShellQuote(mountPoint));
  EXPECT_EQ(problem, "MSG0219");
}
