// selvane-gui: the desktop program.
#include <QApplication>

#include "app/main_window_shell.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  selvane::app::MainWindowShell window;
  window.show();
  return application.exec();
}
