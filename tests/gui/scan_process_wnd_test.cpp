// The scan window with real engines on fixture images: fast and deep scans
// with their progress, no engine, cancel answered No and Yes, and the resume
// question of a stopped deep scan.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <filesystem>

#include "app/scan_process_wnd.h"
#include "engine/professional_recovery.h"
#include "process_test_support.h"
#include "ui/popup_window.h"

using namespace selvane;
using namespace selvane::test;
using selvane::app::CScanProcessWnd;
using selvane::app::ScanSource;

namespace {

// Builds a heap-owned image source. The tests keep the unique_ptr and hand only raw pointers to
// the window, so the source outlives the window and its engine field can still be checked after
// the run.
std::unique_ptr<ScanSource> ImageSource(const std::string& path, uint16_t number) {
  auto source = std::make_unique<ScanSource>();
  source->kind = ScanSource::Kind::Image;
  source->imagePath = path;
  source->imageNumber = number;
  return source;
}

// Collects what one run reports: the close code from Run, how often scanFinished fired, how many
// progress updates there were, whether the scan was stopped, and the final text of the "percent"
// label.
struct RunResult {
  int code = 0;
  int finished = 0;
  int updates = 0;
  bool stopped = false;
  QString percent;
};

// The window exists only inside this call, so every value is read from it before it is destroyed
// at return. The lambda captures result by reference, which is valid because the connection ends
// with the window.
RunResult RunScan(std::vector<ScanSource*> sources, ScanMode mode) {
  CScanProcessWnd window(nullptr, std::move(sources), mode);
  RunResult result;
  QObject::connect(&window, &CScanProcessWnd::scanFinished, [&] { ++result.finished; });
  result.code = window.Run();
  result.updates = window.progressUpdates();
  result.stopped = window.stopped();
  result.percent = window.findChild<QLabel*>("percent")->text();
  return result;
}

class ScanProcessWndTest : public ::testing::Test {
 protected:
  // All expected texts are English because the catalogue holds only English. data_.dir() is the
  // folder where the tests create their sparse images.
  ScopedCatalogue catalogue_{{{"English", EnglishTexts()}}};
  ScopedScanData data_;
};

}  // namespace

TEST_F(ScanProcessWndTest, FastAndDeepScansOfAnImageFindFilesAndShowProgress) {
  const std::string image = Fixture("fat32.img");
  ASSERT_FALSE(image.empty());
  // Each mode gets a fresh source whose engine starts empty. The trace prints the mode as an int,
  // so a failure shows which pass broke.
  for (const ScanMode mode : {ScanMode::Fast, ScanMode::Professional}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto source = ImageSource(image, 1001);
    const RunResult result = RunScan({source.get()}, mode);
    EXPECT_EQ(result.code, ui::kCloseOk);
    EXPECT_EQ(result.finished, 1);
    EXPECT_GE(result.updates, 1);
    // The label reads 100% only when the whole scan has run to its end.
    EXPECT_EQ(result.percent, "Progress: 100%");
    ASSERT_TRUE(source->engine);
    EXPECT_GT(source->engine->GetRecordCount(), 0u);
  }
}

// Both runs use the same source object. The scan folder is read from the history after each run:
// the first folder must be gone and a new one must exist.
TEST_F(ScanProcessWndTest, SecondFastScanOfASourceRemovesTheFirstScanFolder) {
  auto source = ImageSource(Fixture("fat32.img"), 1001);
  ASSERT_EQ(RunScan({source.get()}, ScanMode::Fast).code, ui::kCloseOk);
  const std::string first = CScanHistory::Instance().GetScanFolder();
  ASSERT_TRUE(std::filesystem::is_directory(first));
  ASSERT_EQ(RunScan({source.get()}, ScanMode::Fast).code, ui::kCloseOk);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::is_directory(CScanHistory::Instance().GetScanFolder()));
  EXPECT_GT(source->engine->GetRecordCount(), 0u);
}

TEST_F(ScanProcessWndTest, NoEngineClosesWith3AndLeavesLaterSourcesAlone) {
  // No file system for a fast scan: zeros.
  auto blank = ImageSource(SparseImage(data_.dir(), "blank.img", 1 << 20), 1001);
  auto later = ImageSource(Fixture("fat32.img"), 1002);
  const RunResult result = RunScan({blank.get(), later.get()}, ScanMode::Fast);
  EXPECT_EQ(result.code, ui::kCloseFailed);
  EXPECT_EQ(result.finished, 0);
  EXPECT_FALSE(blank->engine);
  // The later source is never scanned, so its engine stays empty.
  EXPECT_FALSE(later->engine);
}

TEST_F(ScanProcessWndTest, CancelAnsweredNoGoesOnAndYesStopsKeepingWhatWasFound) {
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    // 4ull << 30 is a 4 GiB sparse image, which keeps the scan running when cancel is clicked.
    // Each pass uses its own file name.
    const std::string big = SparseImage(data_.dir(), confirm ? "big1.img" : "big0.img", 4ull << 30);
    auto first = ImageSource(big, 1001);
    auto second = ImageSource(Fixture("fat32.img"), 1002);
    bool scanPausedWhileAsked = false;
    // When the scan window becomes modal, the handler first registers the handler for the question
    // box. It then waits 150 ms and clicks cancel, so the box handler is ready before the question
    // opens.
    WhenModalNamed("UIScanProcessWnd", [&](QWidget* window) {
      WhenModalNamed("UIMessageBox", [&](QWidget* box) {
        // While the question is open the worker waits at its next report.
        auto* bar = window->findChild<QProgressBar*>("progress");
        // Waits 50 ms for the box to settle, takes a progress sample, and waits 300 ms more. An
        // unchanged value means the worker is paused.
        QTest::qWait(50);
        const int before = bar->value();
        QTest::qWait(300);
        scanPausedWhileAsked = bar->value() == before;
        Click(box, confirm ? "okbtn" : "cancelbtn");
      });
      QTest::qWait(150);
      Click(window, "cancelbtn");
    });
    const RunResult result = RunScan({first.get(), second.get()}, ScanMode::Professional);
    EXPECT_TRUE(scanPausedWhileAsked);
    // Both answers close with kCloseOk and one scanFinished: No lets both sources finish, and Yes
    // stops the scan.
    EXPECT_EQ(result.code, ui::kCloseOk);
    EXPECT_EQ(result.finished, 1);
    EXPECT_EQ(result.stopped, confirm);
    ASSERT_TRUE(first->engine);  // what was found so far stays with its source
    // The second source gets an engine only when the scan went on after No. Yes stops the scan
    // before the second source is reached.
    EXPECT_EQ(static_cast<bool>(second->engine), !confirm);
  }
}

TEST_F(ScanProcessWndTest, ResumeQuestionOkResumesAndNoDeletesTheEarlierFolder) {
  // One 8 GiB sparse image serves both passes. Each pass builds a new source for it and first
  // stops a scan to leave an earlier folder behind.
  const std::string big = SparseImage(data_.dir(), "big.img", 8ull << 30);
  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume);
    auto source = ImageSource(big, 1001);
    WhenModalNamed("UIScanProcessWnd", [&](QWidget* window) {
      WhenModalNamed("UIMessageBox", [&](QWidget* box) { Click(box, "okbtn"); });
      QTest::qWait(200);
      Click(window, "cancelbtn");
    });
    const RunResult first = RunScan({source.get()}, ScanMode::Professional);
    ASSERT_TRUE(first.stopped) << first.code << " " << first.finished << " " << first.percent.toStdString();
    // The reference cast throws std::bad_cast if the engine is not a CProfessionalRecovery.
    const std::string earlier = dynamic_cast<CProfessionalRecovery&>(*source->engine).ScanFolder();
    ASSERT_TRUE(std::filesystem::is_directory(earlier)) << earlier << " root " << CScanHistory::Instance().Root();

    bool windowHiddenWhileAsked = false;
    QString question;
    // In the second run the resume question comes before the scan window. This handler records the
    // question text, checks that no scan window is visible, and arms the stop of the next scan
    // before answering.
    WhenModalNamed("UIMessageBox", [&](QWidget* box) {
      question = box->accessibleDescription();
      windowHiddenWhileAsked = true;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "UIScanProcessWnd" && top->isVisible()) windowHiddenWhileAsked = false;
      // Stop the resumed or fresh scan again soon after it has started.
      WhenModalNamed("UIScanProcessWnd", [&](QWidget* window) {
        WhenModalNamed("UIMessageBox", [&](QWidget* again) { Click(again, "okbtn"); });
        QTest::qWait(100);
        Click(window, "cancelbtn");
      });
      // OK resumes in the earlier folder. Cancel starts fresh and must delete that folder.
      Click(box, resume ? "okbtn" : "cancelbtn");
    });
    RunScan({source.get()}, ScanMode::Professional);
    EXPECT_TRUE(question.startsWith("An earlier scan of this source"));
    EXPECT_TRUE(windowHiddenWhileAsked);
    const std::string now = dynamic_cast<CProfessionalRecovery&>(*source->engine).ScanFolder();
    if (resume) {
      EXPECT_EQ(now, earlier);
    } else {
      EXPECT_NE(now, earlier);
      EXPECT_FALSE(std::filesystem::exists(earlier));
    }
    // Start the next case without an earlier scan.
    CScanHistory::Instance().RemoveScanFolder(now);
  }
}

TEST(ScanProcessWndTexts, TimeAndStageTexts) {
  ScopedCatalogue catalogue({{"English", EnglishTexts()}});
  // -1 means no estimate yet. 3600 seconds is shown as 1 hour and 0 minutes.
  EXPECT_EQ(CScanProcessWnd::TimeText(-1), "Time left: estimating…");
  EXPECT_EQ(CScanProcessWnd::TimeText(3600), "Time left: 1 Hour 0 Min");
  ScanSource partition;
  partition.partition.volumeId = 7;
  EXPECT_EQ(CScanProcessWnd::StageText(partition), "Scanning volume 7 for lost files");
  // The volume number 7 is shown as a number, while the id 'E' is shown as a drive letter. An
  // image source shows only its file name, not the folder.
  partition.partition.volumeId = 'E';
  EXPECT_EQ(CScanProcessWnd::StageText(partition), "Scanning drive E: for lost files");
  ScanSource image;
  image.kind = ScanSource::Kind::Image;
  image.imagePath = "/media/usb/card.img";
  EXPECT_EQ(CScanProcessWnd::StageText(image), "Scanning image file card.img");
}
