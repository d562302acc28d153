// The main window's pages driven as a user does: categories, a source, a scan,
// the search, the type tree and file list with their check boxes, and the
// recovery into category folders, on real fixture images and real engines.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/main_window.h"
#include "app/models/disk_list_model.h"
#include "app/models/file_list_model.h"
#include "app/models/result_set.h"
#include "app/models/type_tree_model.h"
#include "app/search_process_wnd.h"
#include "app/sources/device_refresh.h"
#include "platform/read_faults.h"
#include "recovery/destination_rules.h"
#include "support/test_support.h"
#include "process_test_support.h"

namespace fs = std::filesystem;
using selvane::app::CMainWnd;
using selvane::app::DiskListModel;
using selvane::app::FileListModel;
using selvane::app::TypeTreeModel;
using selvane::test::ScopedCatalogue;
using selvane::test::TempDir;
using selvane::test::ChooseFolderWhenAsked;
using selvane::test::WhenModal;

namespace {

QByteArray LanguageFile(const char* name) {
  QFile file(QStringLiteral(SELVANE_SOURCE_DIR "/skin/Languages/") + name);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// The sha256 sums of a manifest's files (live and deleted, or deleted only).
std::set<std::string> ManifestSums(const std::string& manifest, bool deletedOnly = false) {
  std::set<std::string> sums;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string state, sum;
    words >> state >> sum;
    if ((state == "live" && !deletedOnly) || state == "deleted") sums.insert(sum);
  }
  return sums;
}

void Click(CMainWnd& window, const char* name) {
  auto* button = window.Control<QAbstractButton>(QLatin1String(name));
  ASSERT_NE(button, nullptr) << name;
  ASSERT_TRUE(button->isEnabled()) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Answers the destination dialog of the recovery with a folder.
class MainWindowPages : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("SELVANE_DATA_DIR", QByteArray::fromStdString(dir_ / "data"));
    qputenv("QT_QPA_PLATFORMTHEME", "");
  }
  void TearDown() override { qunsetenv("SELVANE_DATA_DIR"); }

  // Scans the current source of the source page and waits for the result page.
  static void ScanAndWait(CMainWnd& window) {
    QSignalSpy shown(&window, &CMainWnd::resultsShown);
    Click(window, "BtnScan");
    ASSERT_TRUE(shown.count() > 0 || shown.wait(20000));
    EXPECT_EQ(window.currentPage(), CMainWnd::kResultPage);
  }

  // A USB disk `name` whose device is the MBR fixture (FAT32 + NTFS); its path, "" when missing.
  std::string AddMbrDisk(const std::string& name) {
    const std::string image = selvane::test::Fixture("disk-mbr.img");
    if (image.empty()) return image;
    sysfs_.AddDisk(name, image, 116736, 512, true, "usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0");
    sysfs_.AddPartition(name, name + "1", 1, 2048, 81920);
    sysfs_.AddPartition(name, name + "2", 2, 83968, 32768);
    return image;
  }

  TempDir dir_;
  selvane::test::FakeSysfs sysfs_{dir_.path() / "sys"};
  ScopedCatalogue catalogue_{{{"English", LanguageFile("English.ini")}, {"German", LanguageFile("German.ini")}}};
};

TEST_F(MainWindowPages, CategoryBoxesGovernStartAndTheAllBox) {
  CMainWnd window(false);
  window.show();
  auto* all = window.Control<QCheckBox>("ChkRecoverAll");
  auto* start = window.Control<QPushButton>("BtnStart");
  ASSERT_TRUE(all && start);
  EXPECT_EQ(all->checkState(), Qt::Checked);
  const size_t everything = window.selectedTypes().size();

  all->click();  // all off
  EXPECT_EQ(all->checkState(), Qt::Unchecked);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(window.selectedTypes().empty());

  window.Control<QCheckBox>("ChkPhoto")->click();
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_TRUE(window.selectedTypes().contains("jpg"));
  EXPECT_FALSE(window.selectedTypes().contains("mp3"));

  all->click();  // partial -> all on
  EXPECT_EQ(all->checkState(), Qt::Checked);
  EXPECT_EQ(window.selectedTypes().size(), everything);

  // The mode buttons tell what they do on hover and lead to the source page.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(window.Control("BtnDeepRecovery"), &enter);
  EXPECT_EQ(window.Control<QLabel>("TxtMainInfo")->text(),
            selvane::ui::LanguageManager::Instance().Text("Messages", "MSG0103"));
  Click(window, "BtnDeletedRecovery");
  EXPECT_EQ(window.currentPage(), CMainWnd::kSourcePage);
  EXPECT_EQ(window.scanMode(), selvane::ScanMode::Fast);
  Click(window, "BtnPrev");
  EXPECT_EQ(window.currentPage(), CMainWnd::kCategoryPage);
}

// Image source, fast scan, search, checks by category, type and row, recovery.
TEST_F(MainWindowPages, ImageToRecoveredFilesInCategoryFolders) {
  const std::string image = selvane::test::Fixture("fat16.img");
  ASSERT_FALSE(image.empty());
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeletedRecovery");
  window.AddImageSource(QString::fromStdString(image));
  EXPECT_TRUE(window.Control<QLabel>("Label1")->text().contains("fat16.img"));
  ScanAndWait(window);

  const auto& store = window.results().store();
  ASSERT_GT(store.size(), 0u);
  TypeTreeModel& tree = window.typeTree();
  FileListModel& list = window.fileList();
  ASSERT_GT(tree.rowCount(), 0);
  EXPECT_GT(list.rowCount(), 0) << "the first type is listed";
  EXPECT_FALSE(window.Control("BtnRecover")->isEnabled());

  // Check a whole category, then take one row out and put it back through "select all".
  const QModelIndex category = tree.index(0, 0);
  ASSERT_TRUE(tree.setData(category, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(window.Control("BtnRecover")->isEnabled());
  const uint64_t categoryFiles = window.results().CheckedCount();
  ASSERT_GT(categoryFiles, 0u);
  ASSERT_TRUE(list.setData(list.index(0, FileListModel::CheckAll), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(window.results().CheckedCount(), categoryFiles - 1);
  EXPECT_NE(tree.data(category, Qt::CheckStateRole).toInt(), Qt::Checked);
  auto* selectAll = window.Control<QCheckBox>("ChkAllListSel");
  ASSERT_NE(selectAll, nullptr);
  selectAll->click();
  EXPECT_EQ(window.results().CheckedCount(), categoryFiles);
  EXPECT_TRUE(window.Control<QLabel>("SelectedFileInfo")->text().contains(QString::number(categoryFiles)));

  // Every other type too, by its own node.
  for (int c = 1; c < tree.rowCount(); ++c)
    for (int t = 0; t < tree.rowCount(tree.index(c, 0)); ++t)
      tree.setData(tree.index(t, 0, tree.index(c, 0)), Qt::Checked, Qt::CheckStateRole);
  const uint64_t checked = window.results().CheckedCount();

  const TempDir destination;
  ChooseFolderWhenAsked(QString::fromStdString(destination.path().string()));
  selvane::test::FinishWhenDone("UIRecoverProcessWnd");
  Click(window, "BtnRecover");

  // Each file below the folder of its category, with the bytes the manifest gives.
  const std::set<std::string> sums = ManifestSums(selvane::test::Fixture("fat16.manifest"));
  uint64_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(destination.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string name = entry.path().filename().string();
    const std::string top = fs::relative(entry.path(), destination.path()).begin()->string();
    EXPECT_EQ(top, selvane::CategoryFolderOf(name)) << entry.path();
    // The reused file's clusters hold another file's bytes now.
    if (entry.file_size() > 0 && name.find("Wiederverwend") == std::string::npos) {
      EXPECT_TRUE(sums.contains(selvane::test::Sha256OfFile(entry.path().string()))) << entry.path();
    }
  }
  EXPECT_EQ(files, checked);
}

// A disk row scans every partition of the drive and loads them together;
// checked by category, every file comes back byte for byte below its
// category folder, after a fast and after a deep scan.
TEST_F(MainWindowPages, DiskRowScansAllItsPartitions) {
  ASSERT_FALSE(AddMbrDisk("sdb").empty());
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeletedRecovery");
  auto* disks = window.Control<QTreeView>("DiskList");
  ASSERT_NE(disks, nullptr);
  DiskListModel& model = window.diskList();
  ASSERT_GE(model.rowCount(), 1);
  // The first partition of the removable drive was preselected; now the drive itself.
  EXPECT_EQ(disks->currentIndex().parent(), model.index(0, 0));
  EXPECT_NE(window.Control<QLabel>("Label3")->text().indexOf("FAT"), -1);
  // The scans list the deleted files of both volumes.
  const std::set<std::string> sums = ManifestSums(selvane::test::Fixture("disk-mbr.manifest"), true);
  for (const char* mode : {"BtnDeletedRecovery", "BtnDeepRecovery"}) {
    SCOPED_TRACE(mode);
    Click(window, "BtnPrev");
    Click(window, mode);
    disks->setCurrentIndex(model.index(0, 0));
    ScanAndWait(window);
    std::set<uint16_t> volumes;
    for (uint32_t r = 0; r < window.results().store().size(); ++r)
      volumes.insert(window.results().store().row(r).volumeLetter);
    EXPECT_EQ(volumes.size(), 2u) << "records of both partitions";

    TypeTreeModel& tree = window.typeTree();
    for (int c = 0; c < tree.rowCount(); ++c) tree.setData(tree.index(c, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(window.results().CheckedCount(), window.results().store().size());
    const TempDir destination;
    ChooseFolderWhenAsked(QString::fromStdString(destination.path().string()));
    selvane::test::FinishWhenDone("UIRecoverProcessWnd");
    Click(window, "BtnRecover");
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(destination.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(fs::relative(entry.path(), destination.path()).begin()->string(), selvane::CategoryFolderOf(name));
      written.insert(selvane::test::Sha256OfFile(entry.path().string()));
    }
    for (const std::string& sum : sums) EXPECT_TRUE(written.contains(sum)) << sum;
  }
}

// Two reports within the settling time give one refresh; a removed drive frees its engines.
TEST_F(MainWindowPages, HotPlugRefreshesOnceAndRemovalFreesEngines) {
  const std::string image = selvane::test::Fixture("disk-mbr.img");
  ASSERT_FALSE(image.empty());
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeletedRecovery");
  ASSERT_TRUE(window.diskList().sources().empty());

  AddMbrDisk("sdc");
  QSignalSpy refreshed(&window.deviceRefresh(), &selvane::app::DeviceRefresh::refresh);
  window.deviceRefresh().OnDeviceEvent({selvane::DeviceChange::Added, "sdc", true});
  QTest::qWait(200);
  window.deviceRefresh().OnDeviceEvent({selvane::DeviceChange::Added, "sdc1", false});
  ASSERT_TRUE(refreshed.wait(15000));
  QTest::qWait(300);
  EXPECT_EQ(refreshed.count(), 1);
  ASSERT_EQ(window.diskList().sources().size(), 2u);
  // The partition that arrived is selected and described.
  EXPECT_NE(window.Control<QLabel>("Label3")->text().indexOf("FAT"), -1);

  ScanAndWait(window);
  const auto scanned = window.diskList().SourceAt(window.Control<QTreeView>("DiskList")->currentIndex());
  ASSERT_NE(scanned, nullptr);
  ASSERT_NE(scanned->engine, nullptr);
  const size_t found = window.results().store().size();

  sysfs_.RemoveDisk("sdc");
  window.deviceRefresh().OnDeviceEvent({selvane::DeviceChange::Removed, "sdc", true});
  ASSERT_TRUE(refreshed.wait(15000));
  EXPECT_TRUE(window.diskList().sources().empty());
  EXPECT_EQ(scanned->engine, nullptr);
  EXPECT_EQ(window.results().store().size(), found) << "what was found stays listed";
}

TEST_F(MainWindowPages, SortsByColumnsAndSwitchesLanguageOnTheResultPage) {
  const std::string image = selvane::test::Fixture("fat16.img");
  ASSERT_FALSE(image.empty());
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeepRecovery");
  window.AddImageSource(QString::fromStdString(image));
  ScanAndWait(window);
  FileListModel& list = window.fileList();
  // The type with the most files.
  TypeTreeModel& tree = window.typeTree();
  QModelIndex biggest;
  int most = 0;
  for (int c = 0; c < tree.rowCount(); ++c)
    for (int t = 0; t < tree.rowCount(tree.index(c, 0)); ++t) {
      const QModelIndex node = tree.index(t, 0, tree.index(c, 0));
      window.Control<QTreeView>("TypeTree")->setCurrentIndex(node);
      if (list.rowCount() > most) most = list.rowCount(), biggest = node;
    }
  ASSERT_GE(most, 2);
  window.Control<QTreeView>("TypeTree")->setCurrentIndex(biggest);

  auto* header = window.Control<QTreeView>("FileList")->header();
  const struct {
    int column;
    bool ascending;  // after the first click
  } cases[] = {{FileListModel::FileName, true}, {FileListModel::Size, false}, {FileListModel::ModifiedTime, false}};
  for (const auto& c : cases) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(c.column) + 5, header->height() / 2));
    EXPECT_EQ(list.sortColumn(), c.column);
    for (int r = 1; r < list.rowCount(); ++r) {
      const QVariant a = list.index(r - 1, c.column).data(Qt::DisplayRole), b = list.index(r, c.column).data(Qt::DisplayRole);
      if (c.column == FileListModel::Size) {
        const auto size = [&](int row) { return window.results().store().row(list.StoreRow(row)).fileSize; };
        EXPECT_GE(size(r - 1), size(r));
      } else if (c.column == FileListModel::FileName) {
        EXPECT_LE(a.toString().compare(b.toString(), Qt::CaseInsensitive), 0);
      }
    }
  }

  auto& language = selvane::ui::LanguageManager::Instance();
  const QString before = window.Control<QLabel>("Txt1")->text();
  language.SetLanguage("German");
  window.ApplyTexts();
  EXPECT_NE(window.Control<QLabel>("Txt1")->text(), before);
  EXPECT_EQ(window.Control<QLabel>("Txt1")->text(), language.Text("Messages", "MSG0801"));
  EXPECT_EQ(tree.index(0, 0).data().toString().section(' ', 0, 0),
            language.Text("Messages", "MSG0807").section(' ', 0, 0));
  EXPECT_EQ(list.headerData(FileListModel::FileName, Qt::Horizontal).toString(), language.Text("MainWnd", "FileName"));
}

// Disk image of the fake disk's FAT32 partition: a destination on the disk
// itself is refused and the dialog comes again; the copy; then the image is
// added and deep-scanned.
TEST_F(MainWindowPages, ImageOfAPartitionThenDeepScanOfTheImage) {
  const std::string disk = AddMbrDisk("sdb");
  ASSERT_FALSE(disk.empty());
  CMainWnd window(false);
  window.show();
  Click(window, "BtnCreateImageMode");
  ASSERT_TRUE(window.imageMode());
  const QString image = QString::fromStdString(dir_ / "partition.img");
  // The dialog proposes the partition's name first, the last choice after a refusal.
  auto save = [](const QString& path, const QString& proposed) {
    return [path, proposed](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(proposed)) << dialog->selectedFiles().value(0).toStdString();
      // selectFile leaves the name field alone while it has the focus.
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->clearFocus();
      dialog->selectFile(path);
      // Queued: the dialog's own question (replace the file?) runs a loop of its own.
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
  };
  QString refusal;
  auto steps = selvane::test::AnswerInOrder({
      {"QFileDialog", save(QString::fromStdString(disk), "/sdb1 (FAT32, 40.00 MB).img")},  // the file behind the drive
      {"QMessageBox", [](QWidget* ask) { qobject_cast<QMessageBox*>(ask)->button(QMessageBox::Yes)->click(); }},  // replace?
      {"UIMessageBox", [&](QWidget* box) {
         refusal = box->findChild<QLabel*>("message")->text();
         selvane::test::Click(box, "okbtn");
       }},
      {"QFileDialog", save(image, "/disk-mbr.img")},
      {"UICreateImageProcessWnd", [](QWidget*) { selvane::test::FinishWhenDone("UICreateImageProcessWnd"); }},
      {"UIMessageBox", [](QWidget* box) { selvane::test::Click(box, "okbtn"); }},  // scan the image now
  });
  QSignalSpy shown(&window, &CMainWnd::resultsShown);
  Click(window, "BtnScan");  // "Create Image" in image mode
  EXPECT_EQ(*steps, 6);
  EXPECT_EQ(refusal, selvane::ui::Message("MSG0218"));

  // The image holds exactly the partition's sectors.
  const std::vector<uint8_t> bytes = selvane::test::ReadFile(disk);
  const std::string expected = dir_ / "expected.img";
  selvane::test::WriteFile(expected, {bytes.begin() + 2048 * 512, bytes.begin() + (2048 + 81920) * 512});
  EXPECT_EQ(selvane::test::Sha256OfFile(image.toStdString()), selvane::test::Sha256OfFile(expected));

  // Added as a source and deep-scanned: the results are the image's.
  ASSERT_TRUE(shown.count() > 0 || shown.wait(60000));
  EXPECT_FALSE(window.imageMode());
  EXPECT_EQ(window.scanMode(), selvane::ScanMode::Professional);
  const auto scanned = window.diskList().SourceAt(window.Control<QTreeView>("DiskList")->currentIndex());
  ASSERT_NE(scanned, nullptr);
  EXPECT_EQ(scanned->imagePath, image.toStdString());
  ASSERT_GT(window.results().store().size(), 0u);
  for (uint32_t r = 0; r < window.results().store().size(); ++r)
    EXPECT_EQ(window.results().store().row(r).volumeLetter, scanned->imageNumber);
}

// The whole drive copied through "Create Image…" on the source page, then the
// image deep-scanned: the image holds every byte of the drive, and the results
// come from the image.
TEST_F(MainWindowPages, ImageOfAWholeDiskThenDeepScanOfTheImage) {
  const std::string disk = AddMbrDisk("sdb");
  ASSERT_FALSE(disk.empty());
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeepRecovery");
  auto* disks = window.Control<QTreeView>("DiskList");
  disks->setCurrentIndex(window.diskList().index(0, 0));
  const QString image = QString::fromStdString(dir_ / "disk.img");
  QString proposed;
  auto steps = selvane::test::AnswerInOrder({
      {"QFileDialog",
       [&](QWidget* modal) {
         auto* dialog = qobject_cast<QFileDialog*>(modal);
         proposed = dialog->selectedFiles().value(0);
         dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->clearFocus();
         dialog->selectFile(image);
         QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
       }},
      {"UICreateImageProcessWnd", [](QWidget*) { selvane::test::FinishWhenDone("UICreateImageProcessWnd"); }},
      {"UIMessageBox", [](QWidget* box) { selvane::test::Click(box, "okbtn"); }},  // scan the image now
  });
  QSignalSpy shown(&window, &CMainWnd::resultsShown);
  Click(window, "BtnCreateImage");
  EXPECT_EQ(*steps, 3);
  EXPECT_TRUE(proposed.endsWith("/Physical Disk 1.img")) << proposed.toStdString();
  EXPECT_EQ(selvane::test::Sha256OfFile(image.toStdString()), selvane::test::Sha256OfFile(disk));

  ASSERT_TRUE(shown.count() > 0 || shown.wait(60000));
  const auto scanned = window.diskList().SourceAt(disks->currentIndex());
  ASSERT_NE(scanned, nullptr);
  EXPECT_EQ(scanned->imagePath, image.toStdString());
  ASSERT_GT(window.results().store().size(), 0u);
  for (uint32_t r = 0; r < window.results().store().size(); ++r)
    EXPECT_EQ(window.results().store().row(r).volumeLetter, scanned->imageNumber);
}

// Recovering onto a mount of the scanned source (a FUSE mount of the image,
// which names the file only on the server's command line) asks first; "No"
// writes nothing there.
TEST_F(MainWindowPages, RecoveryOntoTheScannedSourceAsksFirst) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "FUSE cannot mount here";
  if (selvane::test::RunShell("command -v fusefat >/dev/null").exitCode != 0) GTEST_SKIP() << "fusefat is not installed";
  const std::string image = dir_ / "stick.img";
  fs::copy_file(selvane::test::Fixture("fat16.img"), image);
  const std::string mountPoint = dir_ / "mnt";
  fs::create_directory(mountPoint);
  const auto quoted = [](const std::string& text) { return selvane::test::ShellQuote(text); };
  if (selvane::test::RunShell("fusefat -o rw+ " + quoted(image) + " " + quoted(mountPoint) + " >/dev/null 2>&1")
          .exitCode != 0)
    GTEST_SKIP() << "fusefat cannot mount here";
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(mountPoint)) names.insert(entry.path().string());
    return names;
  }();
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeletedRecovery");
  ASSERT_TRUE(window.AddImageSource(QString::fromStdString(image)));
  ScanAndWait(window);
  TypeTreeModel& tree = window.typeTree();
  for (int c = 0; c < tree.rowCount(); ++c) tree.setData(tree.index(c, 0), Qt::Checked, Qt::CheckStateRole);
  ASSERT_GT(window.results().CheckedCount(), 0u);

  QString asked;
  bool recoveryStarted = false;
  auto steps = selvane::test::AnswerInOrder({
      {"QFileDialog",
       [&](QWidget* modal) {
         auto* dialog = qobject_cast<QFileDialog*>(modal);
         dialog->setDirectory(QString::fromStdString(mountPoint));
         dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(mountPoint));
         QMetaObject::invokeMethod(dialog, "accept");
       }},
      {"UIMessageBox",
       [&](QWidget* box) {
         asked = box->findChild<QLabel*>("message")->text();
         selvane::test::Click(box, "cancelbtn");
       }},
  });
  selvane::test::WhenModalNamed("UIRecoverProcessWnd", [&](QWidget* shown) {
    recoveryStarted = true;
    shown->close();
  }, 3000);
  Click(window, "BtnRecover");
  QTest::qWait(200);
  std::set<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(mountPoint)) after.insert(entry.path().string());
  selvane::test::RunShell("umount " + quoted(mountPoint));
  EXPECT_EQ(*steps, 2);
  EXPECT_EQ(asked, selvane::ui::Message("MSG0805"));
  EXPECT_FALSE(recoveryStarted);
  EXPECT_EQ(after, before) << "nothing is written into the source";
}

// A source that cannot be read to the end: cut short in the middle of a deep
// scan (as a pulled stick), or with an unreadable area. The scan ends, nothing
// hangs, what was found is loaded, and a box then says in plain words what
// could not be read.
TEST_F(MainWindowPages, UnreadSourceStillLoadsWhatWasFoundAndSaysWhatWasMissed) {
  const std::string carving = selvane::test::Fixture("carving.img");
  ASSERT_FALSE(carving.empty());
  struct Case {
    const char* name;
    bool cutShort;     // else: an unreadable area in the middle of the samples
    const char* told;  // the message, up to its first argument
  } cases[] = {{"pulled.img", true, "MSG0531"}, {"bad.img", false, "MSG0532"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir_ / c.name;
    fs::copy_file(carving, image);
    if (c.cutShort) fs::resize_file(image, 16ull << 30);
    else selvane::AddReadFault(image, 97280, 103936);
    CMainWnd window(false);
    window.show();
    Click(window, "BtnDeepRecovery");
    ASSERT_TRUE(window.AddImageSource(QString::fromStdString(image)));
    int shownPercent = 0;
    if (c.cutShort)
      selvane::test::WhenModalNamed("UIScanProcessWnd", [image, &shownPercent](QWidget* scan) {
        QObject::connect(scan->findChild<QProgressBar*>("progress"), &QProgressBar::valueChanged,
                         [&shownPercent](int value) { shownPercent = std::max(shownPercent, value); });
        QTimer::singleShot(100, scan, [image] { fs::resize_file(image, 1ull << 20); });
      });
    QString told;
    int pageWhenTold = -1;
    selvane::test::WhenModalNamed(
        "UIMessageBox",
        [&](QWidget* box) {
          told = box->findChild<QLabel*>("message")->text();
          pageWhenTold = window.currentPage();
          selvane::test::Click(box, "okbtn");
        },
        60000);
    ScanAndWait(window);
    selvane::ClearReadFaults();
    if (c.cutShort) {
      EXPECT_LT(shownPercent, 100) << "the scan ended early";
    }
    const auto scanned = window.diskList().SourceAt(window.Control<QTreeView>("DiskList")->currentIndex());
    ASSERT_NE(scanned, nullptr);
    ASSERT_NE(scanned->engine, nullptr);
    EXPECT_GT(window.results().store().size(), 0u) << "the files outside what could not be read";
    const QString message = selvane::ui::Message(c.told);
    EXPECT_TRUE(told.startsWith(message.left(message.indexOf(QLatin1String("%s"))))) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromStdString(image))) << told.toStdString();
    EXPECT_EQ(pageWhenTold, CMainWnd::kResultPage) << "told with the results on screen";
  }
}

// A drive that stops answering between two partitions of a disk row (here the
// device ends where the second begins): the first one's results are
// loaded and the second is named as not scanned, instead of losing both.
TEST_F(MainWindowPages, DiskRowKeepsTheResultsOfPartitionsScannedBeforeOneFails) {
  const std::string fixture = selvane::test::Fixture("disk-mbr.img");
  ASSERT_FALSE(fixture.empty());
  const std::string image = dir_ / "stick.img";
  fs::copy_file(fixture, image);
  fs::resize_file(image, 83968 * 512);  // ends where the second partition begins
  sysfs_.AddDisk("sdb", image, 116736, 512, true, "usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0");
  sysfs_.AddPartition("sdb", "sdb1", 1, 2048, 81920);
  sysfs_.AddPartition("sdb", "sdb2", 2, 83968, 32768);
  CMainWnd window(false);
  window.show();
  Click(window, "BtnDeletedRecovery");
  auto* disks = window.Control<QTreeView>("DiskList");
  disks->setCurrentIndex(window.diskList().index(0, 0));
  ASSERT_EQ(window.diskList().SourcesOfRow(disks->currentIndex()).size(), 2u);
  QString told;
  selvane::test::WhenModalNamed("UIMessageBox", [&](QWidget* box) {
    told = box->findChild<QLabel*>("message")->text();
    selvane::test::Click(box, "okbtn");
  });
  ScanAndWait(window);
  EXPECT_GT(window.results().store().size(), 0u) << "the first partition's files";
  EXPECT_TRUE(told.contains(QString::fromStdString(sysfs_.DevPath("sdb2")))) << told.toStdString();
  EXPECT_FALSE(told.contains(QString::fromStdString(sysfs_.DevPath("sdb1")))) << told.toStdString();
}

TEST_F(MainWindowPages, AScanThatFindsNothingSaysWhatToTryInstead) {
  const fs::path blank = dir_ / "blank.img";
  std::ofstream(blank).close();
  fs::resize_file(blank, 1 << 20);  // a wiped card: zeros only
  CMainWnd window(false);
  window.show();
  Click(window, "BtnStart");
  ASSERT_TRUE(window.AddImageSource(QString::fromStdString(blank.string())));
  ScanAndWait(window);
  EXPECT_EQ(window.results().store().size(), 0u);
  EXPECT_EQ(window.Control<QLabel>("Txt2")->text(), selvane::ui::LanguageManager::Instance().Text("Messages", "MSG0529"));
  EXPECT_FALSE(window.Control("BtnRecover")->isEnabled());
  EXPECT_FALSE(window.Control("ChkAllListSel")->isEnabled());
}

TEST_F(MainWindowPages, UnreadableImageGivesABoxAndNoRow) {
  CMainWnd window(false);
  window.show();
  const int rowsBefore = window.diskList().rowCount();
  bool boxShown = false;
  const QString missing = QString::fromStdString(dir_ / "missing.img");
  WhenModal([&](QWidget* modal) {
    boxShown = true;
    // The box names the file and the reason, and is tall enough to show all of it.
    auto* message = modal->findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(missing)) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains("No such file")) << message->text().toStdString();
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    modal->close();
  });
  EXPECT_FALSE(window.AddImageSource(missing));
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(window.diskList().rowCount(), rowsBefore);
  // Scanning with nothing selected asks for a source first.
  window.ShowPage(CMainWnd::kSourcePage);
  boxShown = false;
  WhenModal([&](QWidget* modal) {
    boxShown = true;
    modal->close();
  });
  Click(window, "BtnScan");
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(window.currentPage(), CMainWnd::kSourcePage);
}

TEST(SearchProcessWindow, StageTextsNameTheSource) {
  ScopedCatalogue catalogue({{"English", "[Messages]\nMSG1202=Volume %c\nMSG1203=Image %s\n"}});
  selvane::app::ScanSource image;
  image.kind = selvane::app::ScanSource::Kind::Image;
  image.imagePath = "/tmp/cards/card.img";
  EXPECT_EQ(selvane::app::CSearchProcessWnd::StageText(image), "Image card.img");
  selvane::app::ScanSource partition;
  partition.partition.devicePath = "/dev/sdb1";
  EXPECT_EQ(selvane::app::CSearchProcessWnd::StageText(partition), "Volume sdb1");
}

}  // namespace
