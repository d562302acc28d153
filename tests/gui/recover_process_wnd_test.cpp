// The recovery window with a real fast scan of a fixture: every file byte for
// byte below its category folder, the counts and the detail list, and a full
// destination whose failures come first, in red, while the others go on.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLabel>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/recover_process_wnd.h"
#include "app/scan_process_wnd.h"
#include "process_test_support.h"
#include "recovery/destination_rules.h"

using namespace selvane;
using namespace selvane::test;
using selvane::app::CRecoverProcessWnd;
using selvane::app::CScanProcessWnd;
using selvane::app::ScanSource;
namespace fs = std::filesystem;

namespace {

void CollectFiles(IFileRecoveryParse& engine, const ScanLogRecord* folder, uint32_t depth,
                  std::vector<ScanLogRecord>& out) {
  std::vector<ScanLogRecord> records;
  if (engine.QueryFolder(folder, depth, records) != kSuccess) return;
  for (const ScanLogRecord& record : records) {
    if (record.IsFolderRecord()) CollectFiles(engine, &record, depth + 1, out);
    else out.push_back(record);
  }
}

// Hashes of the files of a fixture's manifest in a state ("live", "deleted").
std::multiset<std::string> ManifestHashes(const std::string& fixture, const std::string& state) {
  std::ifstream manifest(std::string(SELVANE_SOURCE_DIR) + "/tests/fixtures/" + fixture + ".manifest");
  std::multiset<std::string> hashes;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string first, hash, size, path;
    fields >> first >> hash >> size;
    std::getline(fields, path);
    // Deleted names with no long name lose their first character on disk;
    // the fixture's own tests cover them.
    const bool shortNameOnly = path.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    if (first == state && !shortNameOnly) hashes.insert(hash);
  }
  return hashes;
}

class RecoverProcessWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.kind = ScanSource::Kind::Image;
    source_.imagePath = Fixture("fat32.img");
    source_.imageNumber = 1001;
    ASSERT_FALSE(source_.imagePath.empty());
    CScanProcessWnd scan(nullptr, {&source_}, ScanMode::Fast);
    ASSERT_EQ(scan.Run(), ui::kCloseOk);
    CollectFiles(*source_.engine, nullptr, 0, files_);
    ASSERT_GT(files_.size(), 3u);
    // Without engines: the window finds each record's engine among the sources.
    for (const ScanLogRecord& record : files_) items_.push_back({nullptr, record, {}});
  }

  ScopedCatalogue catalogue_{{{"English", EnglishTexts()}}};
  ScopedScanData data_;
  ScanSource source_;
  std::vector<ScanLogRecord> files_;
  std::vector<RecoveryItem> items_;
};

}  // namespace

TEST_F(RecoverProcessWndTest, EveryFileByteForByteBelowItsCategoryFolder) {
  TempDir out;
  CRecoverProcessWnd window(nullptr, {&source_}, items_, out.path().string() + "/");
  FinishWhenDone("UIRecoverProcessWnd", [](QWidget* shown) { Click(shown, "DetailBtn"); });
  EXPECT_EQ(window.Run(), ui::kCloseOk);
  EXPECT_EQ(window.processed(), files_.size());
  EXPECT_EQ(window.details().rowCount(), static_cast<int>(files_.size()));

  const std::set<std::string> categories{"photo", "audio", "video", "document", "archive", "others"};
  std::multiset<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), out.path());
    EXPECT_TRUE(categories.count(relative.begin()->string())) << relative;
    written.insert(Sha256OfFile(entry.path().string()));
  }
  // Every deleted file whose data is intact (a fast scan lists deleted files).
  for (const char* state : {"deleted"})
    for (const std::string& hash : ManifestHashes("fat32", state)) EXPECT_TRUE(written.count(hash)) << state << " " << hash;
  const QString counts = window.findChild<QLabel*>("recovered")->text();
  EXPECT_TRUE(counts.startsWith(QStringLiteral("Files done: %1 of %1").arg(files_.size()))) << counts.toStdString();
}

TEST_F(RecoverProcessWndTest, FullDestinationGivesRedRowsFirstAndTheOthersGoOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir out;
  if (::mount("tmpfs", out.path().c_str(), "tmpfs", 0, "size=12k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{out.path().string()};

  CRecoverProcessWnd window(nullptr, {&source_}, items_, out.path().string());
  FinishWhenDone("UIRecoverProcessWnd");
  EXPECT_EQ(window.Run(), ui::kCloseOk);
  EXPECT_EQ(window.processed(), files_.size());
  ASSERT_GT(window.failed(), 0u);
  ASSERT_LT(window.failed(), files_.size());
  QStandardItemModel& rows = window.details();
  for (int row = 0; row < rows.rowCount(); ++row) {
    const bool failedRow = row < static_cast<int>(window.failed());
    EXPECT_EQ(rows.item(row, 1)->text() == "Success", !failedRow) << row;
    if (failedRow) {
      EXPECT_EQ(rows.item(row, 1)->text(), "No space left on device");
      EXPECT_EQ(rows.item(row, 1)->foreground().color(), QColor(255, 0, 0));
    }
  }
}

// The preview's entry point: the folder chooser, then the smaller window over one record.
TEST_F(RecoverProcessWndTest, PreviewedRecordAfterTheFolderChooser) {
  qputenv("QT_QPA_PLATFORMTHEME", "");
  TempDir out;
  ChooseFolderWhenAsked(QString::fromStdString(out.path().string()));
  FinishWhenDone("UIRecoverProcessWnd");
  const ScanLogRecord& record = files_.front();
  EXPECT_EQ(app::RecoverPreviewed(nullptr, {&source_}, {nullptr, record, {}}), ui::kCloseOk);
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(out.path()))
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), out.path()));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].begin()->string(), CategoryFolderOf(record.NameView())) << written[0];
}
