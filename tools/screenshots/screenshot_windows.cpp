// Takes screenshots of the desktop program's windows on a real X display
// (tools/screenshots.sh runs it under Xvfb, with and without a compositor):
// the main window, the assist menu, every message box kind and the about box;
// with a demo image, the pages with it as a source; with the full set of
// arguments also the empty states, an unreadable image, the scan window
// mid-scan, the search, recovery and disk image windows, a result of a million
// records and the pages in the second language. The demo image is presented as
// a USB stick through a substituted sysfs tree, so no real drive is touched.
// Usage: selvane_gui_screenshots OUTPUT-FOLDER PREFIX [DEMO-IMAGE
//          [LARGE-IMAGE EMPTY-IMAGE DESTINATION SCRATCH]]
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/create_image_process_wnd.h"
#include "app/recover_process_wnd.h"
#include "app/search_process_wnd.h"
#include "app/models/disk_list_model.h"
#include "app/models/file_list_model.h"
#include "app/models/result_set.h"
#include "app/sources/device_refresh.h"
#include "results/selected_types.h"

#include "app/about_box.h"
#include "app/assist_menu.h"
#include "app/main_window.h"
#include "app/models/type_tree_model.h"
#include "app/preview/preview_data.h"
#include "gui/window_test_support.h"
#include "platform/byte_reader.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"
#include "ui/skin.h"
#include "ui/window_shadow.h"

namespace {

QString output, prefix;

void Save(const QString& name, const QRect& area) {
  QTest::qWait(400);  // let the compositor and the window manager settle
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString path = output + "/" + prefix + name + ".png";
  std::printf("%s %s\n", shot.save(path) ? "wrote" : "FAILED", qUtf8Printable(path));
}

// Shows a modal box, photographs it with its surroundings, then closes it.
void ShootModal(const QString& name, QWidget* around, const std::function<void()>& show) {
  QTimer::singleShot(600, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    Save(name, around->frameGeometry());
    if (modal) modal->close();
  });
  show();
}

// Waits until the active modal window has a child of this name (a progress
// window of a kind), then runs action on it; gives up after timeoutMs.
void WhenModalWith(const QString& child, std::function<void(QWidget*)> action, int timeoutMs = 20000) {
  selvane::test::WhenModalMatches(
      [child](QWidget* modal) { return modal->findChild<QWidget*>(child) != nullptr; }, std::move(action), timeoutMs,
      [child] { std::printf("FAILED: no window with %s appeared\n", qUtf8Printable(child)); });
}

void ClickChild(QWidget* window, const char* name) {
  if (auto* button = window->findChild<QAbstractButton*>(QLatin1String(name))) QTest::mouseClick(button, Qt::LeftButton);
  else std::printf("FAILED: no button %s\n", name);
}

// Answers the next message box with OK after photographing it.
void ShootAndConfirmNextBox(const QString& name, QWidget* around) {
  WhenModalWith(QStringLiteral("okbtn"), [=](QWidget* box) {
    Save(name, around->frameGeometry());
    ClickChild(box, "okbtn");
  });
}

// A USB stick whose "device" is an image file, with the partitions of its MBR.
void AddFakeUsbDisk(const std::filesystem::path& root, const std::string& name, const std::string& image, int port) {
  namespace fs = std::filesystem;
  auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; };
  const fs::path device = root / "sys/devices/pci0000:00/usb1" / ("1-" + std::to_string(port)) / "block" / name;
  fs::create_directories(device / "queue");
  fs::create_directories(device / "device");
  write(device / "size", std::to_string(fs::file_size(image) / 512));
  write(device / "removable", "1");
  write(device / "queue/logical_block_size", "512");
  write(device / "device/vendor", "Generic");
  write(device / "device/model", "USB Flash Disk");
  fs::create_directory_symlink(device, root / "sys/block" / name);
  fs::create_symlink(fs::absolute(image), root / "dev" / name);
  char mbr[512] = {};
  std::ifstream(image, std::ios::binary).read(mbr, sizeof mbr);
  const selvane::ByteReader sector(mbr, sizeof mbr);
  if (sector.U16(510) != 0xAA55) return;
  for (int i = 0; i < 4; ++i) {
    const selvane::ByteReader entry = sector.Sub(446 + 16 * i, 16);
    if (entry.U8(4) == 0 || entry.U32(12) == 0) continue;
    const std::string part = name + std::to_string(i + 1);
    fs::create_directories(device / part);
    write(device / part / "partition", std::to_string(i + 1));
    write(device / part / "start", std::to_string(entry.U32(8)));
    write(device / part / "size", std::to_string(entry.U32(12)));
    std::ofstream(root / "dev" / part).put('\0');
  }
}

// A million found records of the kinds a card holds, with names, sizes and times.
std::vector<selvane::ScanLogRecord> SyntheticRecords(size_t count, uint16_t sourceId) {
  static const char* const kinds[] = {"jpg", "jpg", "jpg", "png", "mp4", "mov", "mp3", "docx", "pdf", "xlsx", "zip", "txt"};
  std::vector<selvane::ScanLogRecord> records(count);
  for (size_t i = 0; i < count; ++i) {
    selvane::ScanLogRecord& r = records[i];
    const char* kind = kinds[i % std::size(kinds)];
    char name[40];
    std::snprintf(name, sizeof name, "IMG_%07zu.%s", i, kind);
    r.SetName(name);
    r.FileSize = 40000 + (i * 7919) % 9000000;
    r.WriteTime = 133000000000000000ull + uint64_t(i) * 6000000000ull;
    r.CreationTime = r.WriteTime - 864000000000ull;
    r.VolumeLetter = sourceId;
    r.RecordNumber = uint32_t(i + 1);
    r.ItemId = uint32_t(i + 2);
  }
  return records;
}

// The preview on the result page: a picture, a document's text, an archive's
// listing and a PDF's first page in the pane, then the preview window.
void ShootPreviews(selvane::app::CMainWnd& window, const QRect& around) {
  auto* tree = window.Control<QTreeView>("TypeTree");
  auto* list = window.Control<QTreeView>("FileList");
  if (!tree || !list) return;
  // Lists the type of the extension and makes its first file the current row.
  auto select = [&](const std::string& extension) {
    selvane::app::TypeTreeModel& types = window.typeTree();
    for (int c = 0; c < types.rowCount(); ++c)
      for (int t = 0; t < types.rowCount(types.index(c, 0)); ++t) {
        tree->setCurrentIndex(types.index(t, 0, types.index(c, 0)));
        selvane::app::FileListModel& files = window.fileList();
        for (int r = 0; r < files.rowCount(); ++r)
          if (selvane::app::LowerExtension(window.results().store().Record(files.StoreRow(r)).NameView()) == extension) {
            list->setCurrentIndex(files.index(r, selvane::app::FileListModel::FileName));
            return files.index(r, selvane::app::FileListModel::FileName);
          }
      }
    return QModelIndex();
  };
  for (const auto& [extension, name] : {std::pair{"jpg", "preview-picture"}, std::pair{"docx", "preview-document"},
                                        std::pair{"zip", "preview-archive"}, std::pair{"pdf", "preview-pdf"}})
    if (select(extension).isValid()) Save(name, around);
  QModelIndex picture = select("png");
  if (!picture.isValid()) picture = select("jpg");  // a scan that carved no PNG
  if (picture.isValid()) ShootModal("preview-window", &window, [&] { window.OpenPreviewWindow(picture); });
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  QApplication application(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER PREFIX [DEMO-IMAGE [LARGE-IMAGE EMPTY-IMAGE DESTINATION SCRATCH]]\n", argv[0]);
    return 2;
  }
  output = QString::fromLocal8Bit(argv[1]);
  prefix = QString::fromLocal8Bit(argv[2]);
  const QString demo = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  const bool full = argc > 7;
  const QString large = full ? QString::fromLocal8Bit(argv[4]) : QString();
  const QString empty = full ? QString::fromLocal8Bit(argv[5]) : QString();
  const QString destination = full ? QString::fromLocal8Bit(argv[6]) : QString();
  const fs::path scratch = full ? fs::path(argv[7]) : fs::path();
  QDir().mkpath(output);
  if (full) {
    // Drives come from a substituted tree, empty at first.
    for (const char* folder : {"sys/block", "sys/devices", "dev"}) fs::create_directories(scratch / "tree" / folder);
    qputenv("SELVANE_SYSFS_ROOT", QByteArray::fromStdString((scratch / "tree/sys").string()));
    qputenv("SELVANE_DEV_ROOT", QByteArray::fromStdString((scratch / "tree/dev").string()));
  }
  QFile style(selvane::ui::SkinPath("style.qss"));
  if (style.open(QIODevice::ReadOnly)) application.setStyleSheet(QString::fromUtf8(style.readAll()));

  // A light desktop behind the window, so the shadow can be seen.
  QWidget desktop(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
  desktop.setStyleSheet("background: #c9d3de;");
  desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
  desktop.show();

  selvane::app::CMainWnd window(selvane::ui::DesktopComposites());
  window.show();
  window.move(QGuiApplication::primaryScreen()->geometry().center() - window.rect().center());
  window.raise();
  window.activateWindow();
  QTest::qWait(300);
  const QRect around = window.frameGeometry().adjusted(-24, -24, 24, 24);
  Save("main-window", around);

  // The assist menu, opened by its button.
  QTest::mouseClick(window.Control<QPushButton>("BtnAssist"), Qt::LeftButton);
  if (auto* assist = window.assistMenu()) {
    QMenu* menu = assist->menu();
    if (QMenu* languages = menu->findChild<QMenu*>("item_language")) {
      menu->setActiveAction(languages->menuAction());
      languages->popup(menu->geometry().topLeft() - QPoint(languages->sizeHint().width(), -menu->actionGeometry(languages->menuAction()).top()));
    }
    Save("assist-menu", around.united(menu->geometry().adjusted(-16, -16, 16, 16)));
    menu->close();
  }

  const struct {
    selvane::ui::MessageBoxKind kind;
    const char* name;
    const char* text;
  } boxes[] = {
      {selvane::ui::MessageBoxKind::Question, "message-question",
       "An earlier scan of this drive was stopped before it finished. Do you want to continue it?"},
      {selvane::ui::MessageBoxKind::Error, "message-error", "The drive could not be read. Check that it is still connected."},
      {selvane::ui::MessageBoxKind::Warning, "message-warning",
       "Please do not save recovered files to the drive you are recovering from."},
      {selvane::ui::MessageBoxKind::Information, "message-information", "Recovery finished: 128 files were saved."},
      {selvane::ui::MessageBoxKind::Confirm, "message-confirm", "Stop the scan? The files found so far are kept."},
  };
  for (const auto& box : boxes)
    ShootModal(box.name, &window, [&] { selvane::ui::ShowMessageBox(box.kind, &window, box.text); });
  ShootModal("about", &window, [&] {
    selvane::app::AboutBox about(&window);
    about.ShowModal();
  });

  QTest::mouseClick(window.Control<QPushButton>("BtnStart"), Qt::LeftButton);
  if (full) {
    // No drive and no image yet; then an image that cannot be read.
    Save("page-source-empty", around);
    ShootModal("message-unreadable-image", &window, [&] { window.AddImageSource(QStringLiteral("/media/card/holiday.img")); });
    // A card this user may not open (its node leads nowhere): the page names it
    // and offers to ask for access; with no disk service the answer says why and
    // what to run instead.
    {
      const fs::path locked = scratch / "locked.img";
      std::ofstream(locked).put('\0');
      AddFakeUsbDisk(scratch / "tree", "sdd", locked.string(), 3);
      fs::remove(locked);
      emit window.deviceRefresh().refresh(1);
      QTest::qWait(200);
      Save("page-source-access", around);
      QTest::mouseClick(window.Control<QPushButton>("BtnAllowAccess"), Qt::LeftButton);
      QTest::qWait(200);
      Save("page-source-access-denied", around);
      std::error_code ec;
      fs::remove_all(fs::canonical(scratch / "tree/sys/block/sdd", ec), ec);
      fs::remove(scratch / "tree/sys/block/sdd", ec);
      fs::remove(scratch / "tree/dev/sdd", ec);
      emit window.deviceRefresh().refresh(2);
      QTest::qWait(100);
    }
    // The demo image plugged in as a USB stick, the large one as a second stick.
    AddFakeUsbDisk(scratch / "tree", "sdb", demo.toStdString(), 1);
    AddFakeUsbDisk(scratch / "tree", "sdc", large.toStdString(), 2);
    emit window.deviceRefresh().refresh(1);
    QTest::qWait(200);
  }
  // The pages, with the demo image as the source when one is given.
  if (!demo.isEmpty()) window.AddImageSource(demo);
  if (full) {
    window.AddImageSource(large, false);
    window.AddImageSource(empty, false);
  }
  Save("page-source", around);
  window.ShowPage(selvane::app::CMainWnd::kFileTypePage);
  Save("page-file-types", around);
  auto* disks = window.Control<QTreeView>("DiskList");
  auto selectImage = [&](const QString& path) {
    auto& model = window.diskList();
    const QModelIndex group = model.ImageGroupIndex();
    for (int r = 0; r < model.rowCount(group); ++r) {
      const QModelIndex row = model.index(r, 0, group);
      const auto source = model.SourceAt(row);
      if (source && QString::fromStdString(source->imagePath) == QFileInfo(path).absoluteFilePath()) disks->setCurrentIndex(row);
    }
  };
  auto scan = [&] {
    window.ShowPage(selvane::app::CMainWnd::kSourcePage);
    QTest::mouseClick(window.Control<QPushButton>("BtnScan"), Qt::LeftButton);
    QTest::qWait(500);
  };
  if (full) {
    // A long deep scan, photographed while it runs, then stopped: the question, then what it found so far.
    selectImage(large);
    WhenModalWith(QStringLiteral("sectors"), [&](QWidget* scanWindow) {
      QTest::qWait(1500);
      Save("scan-window", around);
      ShootAndConfirmNextBox("scan-cancel-question", &window);
      ClickChild(scanWindow, "cancelbtn");
    });
    scan();
    // A scan that finds nothing.
    selectImage(empty);
    scan();
    Save("page-results-empty", around);
    // The demo stick's disk row: both partitions scanned and loaded together.
    if (disks && window.diskList().rowCount() > 0) disks->setCurrentIndex(window.diskList().index(0, 0));
    scan();
  } else if (!demo.isEmpty()) {
    scan();
  }
  if (!demo.isEmpty()) {
    selvane::app::TypeTreeModel& tree = window.typeTree();
    if (tree.rowCount() > 0) tree.setData(tree.index(0, 0), Qt::Checked, Qt::CheckStateRole);
    Save("page-results", around);
    ShootPreviews(window, around);
  }
  if (full) {
    std::vector<std::shared_ptr<selvane::app::ScanSource>> scanned;
    for (const auto& source : window.diskList().sources())
      if (source->engine) scanned.push_back(source);
    // The search window over the scanned sources, photographed as it opens (it is quick).
    {
      std::vector<selvane::ScanLogRecord> found;
      selvane::app::CSearchProcessWnd search(&window, scanned,
                                             selvane::PatternToFilter(selvane::BuildCategoryFilter(window.selectedTypes())), found);
      QTimer::singleShot(0, &search, [&search] {
        const QString path = output + "/" + prefix + "search-window.png";
        std::printf("%s %s\n", search.grab().save(path) ? "wrote" : "FAILED", qUtf8Printable(path));
      });
      search.ShowModal();
    }
    // Everything recovered into a destination that cannot take all of it: red rows first.
    {
      selvane::app::TypeTreeModel& tree = window.typeTree();
      for (int r = 0; r < tree.rowCount(); ++r) tree.setData(tree.index(r, 0), Qt::Checked, Qt::CheckStateRole);
      std::vector<selvane::app::ScanSource*> sources;
      for (const auto& source : scanned) sources.push_back(source.get());
      std::vector<selvane::RecoveryItem> items;  // each finds its engine among the sources
      for (const selvane::ScanLogRecord& record : window.results().CheckedFiles()) items.push_back({nullptr, record, {}});
      selvane::app::CRecoverProcessWnd recovery(&window, sources, std::move(items), destination.toStdString());
      auto* finished = new QTimer(&recovery);
      QObject::connect(finished, &QTimer::timeout, &recovery, [&, finished] {
        QWidget* finish = recovery.findChild<QWidget*>("FinishBtn");
        if (!finish || !finish->isVisible()) return;  // still running
        finished->stop();
        ClickChild(&recovery, "DetailBtn");
        QTest::qWait(400);
        Save("recover-window", around);
        ClickChild(&recovery, "FinishBtn");
      });
      finished->start(50);
      recovery.Run();
    }

    // The disk image window copying the second stick, photographed on its way, then stopped.
    {
      selvane::app::CCreateImageProcessWnd copy(&window, 1, 0, uint64_t(fs::file_size(large.toStdString()) / 512),
                                                (scratch / "stick.img").string());
      WhenModalWith(QStringLiteral("skipbad"), [&](QWidget* imageWindow) {
        QTest::qWait(700);
        Save("image-window", around);
        ShootAndConfirmNextBox("image-cancel-question", &window);
        ClickChild(imageWindow, "cancelbtn");
        QTimer::singleShot(800, [window = QPointer<QWidget>(imageWindow)] {
          if (!window) return;  // it closed by itself
          if (QWidget* finish = window->findChild<QWidget*>("FinishBtn"); finish && finish->isVisible())
            ClickChild(window, "FinishBtn");
          else
            window->close();
        });
      });
      copy.Run();
      std::error_code ec;
      fs::remove(scratch / "stick.img", ec);
    }

    // A million records in the result views.
    {
      auto& model = window.diskList();
      const QModelIndex group = model.ImageGroupIndex();
      const auto source = model.rowCount(group) > 0 ? model.SourceAt(model.index(0, 0, group)) : nullptr;
      const auto records = SyntheticRecords(1000000, source ? source->SourceId() : 1);
      window.results().Load(records, window.selectedTypes());
    }
    window.typeTree().BuildTypeTree();
    if (auto* treeView = window.Control<QTreeView>("TypeTree")) {
      treeView->expandAll();
      treeView->setCurrentIndex(window.typeTree().FirstTypeNode());
    }
    window.ShowPage(selvane::app::CMainWnd::kResultPage);
    Save("page-results-million", around);
  }

  // The same window in the other language, switched at run time.
  auto& language = selvane::ui::LanguageManager::Instance();
  for (const auto& entry : language.languages()) {
    if (entry.first == language.currentLanguage()) continue;
    language.SetLanguage(entry.first);
    window.ApplyTexts();
    const QString suffix = "-" + entry.first.toLower();
    Save("main-window" + suffix, around);
    if (full) {
      window.ShowPage(selvane::app::CMainWnd::kSourcePage);
      Save("page-source" + suffix, around);
      window.ShowPage(selvane::app::CMainWnd::kFileTypePage);
      Save("page-file-types" + suffix, around);
    }
    break;
  }
  return 0;
}
