// The disk image window copying a (fake sysfs) drive into an image file, and
// the checks of a proposed image path.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include "app/create_image_process_wnd.h"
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
