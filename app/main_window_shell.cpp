/*
 * Gives the application's top-level window its title and a fixed 1000×650 minimum and starting
 * size.
 */
#include "app/main_window_shell.h"

namespace selvane::app {

MainWindowShell::MainWindowShell(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Selvane"));
  setMinimumSize(1000, 650);
  resize(1000, 650);
}

}  // namespace selvane::app
