// selvane-gui: the desktop program.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <cstdio>
#include <unistd.h>

#include "app/main_window.h"
#include "app/media_players.h"
#include "app/preview/preview_data.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "ui/message_box.h"
#include "ui/skin.h"
#include "ui/window_shadow.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  selvane::app::QuitOnTerminationSignals();
  QApplication::setApplicationName(QStringLiteral("Selvane"));
  QApplication::setApplicationVersion(QStringLiteral(SELVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("selvane"));
  // Running as root is only reported on stderr; the program goes on.
  if (geteuid() == 0)
    std::fprintf(stderr, "selvane-gui: running as root is not needed; images and drives are read as the user\n");

  // selvane-gui [IMAGE...]: the images become sources, the first one selected.
  QStringList images = application.arguments().mid(1);
  // Any argument equal to --help or -h prints the usage and exits, even when image paths come with
  // it.
  if (images.contains(QStringLiteral("--help")) || images.contains(QStringLiteral("-h"))) {
    std::printf("Usage: selvane-gui [IMAGE...]\n"
                "Recovers deleted and lost files from drives and disk images.\n"
                "Each IMAGE (a raw disk or partition image) is added as a source to scan.\n");
    return 0;
  }

  QFile style(selvane::ui::SkinPath(QStringLiteral("style.qss")));
  // A missing or unreadable style sheet leaves Qt's default look.
  if (style.open(QIODevice::ReadOnly)) application.setStyleSheet(QString::fromUtf8(style.readAll()));

  selvane::app::SingleInstance instance;
  // Only First goes on; RaisedOther ends this start quietly, and OtherUnreachable shows a box
  // first, both returning 0.
  switch (instance.Acquire()) {
    case selvane::app::SingleInstance::Outcome::First:
      break;
    case selvane::app::SingleInstance::Outcome::RaisedOther:
      return 0;
    case selvane::app::SingleInstance::Outcome::OtherUnreachable:
      selvane::ui::ShowMessageBox(selvane::ui::MessageBoxKind::Information, nullptr, QStringLiteral("Selvane is running."));
      return 0;
  }

  // What the previews of an earlier run left behind (a crash, a killed program).
  selvane::app::RemoveStalePreviewFiles();
  int result = 0;
  {
    selvane::app::CMainWnd window(selvane::ui::DesktopComposites());
    // A request from a later start raises this window through Raise.
    QObject::connect(&instance, &selvane::app::SingleInstance::raiseRequested, &window, &selvane::app::CMainWnd::Raise);
    // Centred on the screen, also where no window manager places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
      window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    window.activateWindow();
    if (!images.isEmpty()) {
      window.ShowPage(selvane::app::CMainWnd::kSourcePage);
      bool selected = false;
      // The selection goes to the first image that AddImageSource accepts, and every image is
      // still added: with an unreadable first file, the second one is selected.
      for (const QString& image : images) selected = window.AddImageSource(image, !selected) || selected;
    }
    result = application.exec();
  }
  selvane::app::ShutDown();
  return result;
}
