#pragma once
// The main window until the toolkit's skinned window replaces it.
#include <QWidget>

namespace selvane::app {

class MainWindowShell : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindowShell(QWidget* parent = nullptr);
};

}  // namespace selvane::app
