// Takes screenshots of the desktop program's windows on a real X display
// (tools/screenshots.sh runs it under Xvfb, with and without a compositor):
// the main window, the assist menu, every message box kind and the about box,
// and with the demo image the result page and its previews.
// Usage: selvane_gui_screenshots OUTPUT-FOLDER PREFIX
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/about_box.h"
#include "app/assist_menu.h"
#include "app/main_window.h"
#include "app/models/file_list_model.h"
#include "app/models/result_set.h"
#include "app/models/type_tree_model.h"
#include "app/preview/preview_data.h"
#include <QTreeView>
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
  const QModelIndex picture = select("png");
  if (picture.isValid()) ShootModal("preview-window", &window, [&] { window.OpenPreviewWindow(picture); });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER PREFIX\n", argv[0]);
    return 2;
  }
  output = QString::fromLocal8Bit(argv[1]);
  prefix = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(output);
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

  // The pages, with the demo image as the source when one is given.
  QTest::mouseClick(window.Control<QPushButton>("BtnStart"), Qt::LeftButton);
  if (argc > 3) window.AddImageSource(QString::fromLocal8Bit(argv[3]));
  Save("page-source", around);
  window.ShowPage(selvane::app::CMainWnd::kFileTypePage);
  Save("page-file-types", around);
  if (argc > 3) {
    window.ShowPage(selvane::app::CMainWnd::kSourcePage);
    QTest::mouseClick(window.Control<QPushButton>("BtnScan"), Qt::LeftButton);
    QTest::qWait(500);
    selvane::app::TypeTreeModel& tree = window.typeTree();
    if (tree.rowCount() > 0) tree.setData(tree.index(0, 0), Qt::Checked, Qt::CheckStateRole);
    Save("page-results", around);
    ShootPreviews(window, around);
  }

  // The same window in the other language, switched at run time.
  auto& language = selvane::ui::LanguageManager::Instance();
  for (const auto& entry : language.languages()) {
    if (entry.first == language.currentLanguage()) continue;
    language.SetLanguage(entry.first);
    window.ApplyTexts();
    Save("main-window-" + entry.first.toLower(), around);
    break;
  }
  return 0;
}
