#pragma once
// The custom controls that layouts name by tag: "DiskList", "FileTree",
// "Pagination" and "ButtonEx". The views are model/view widgets that the
// result and source pages fill with their models.
#include <QPushButton>
#include <QTreeView>

#include "ui/skin.h"

namespace selvane::app {

class CDiskListUI : public QTreeView {
  Q_OBJECT
 public:
  explicit CDiskListUI(QWidget* parent = nullptr);
};

class CFileTreeUI : public QTreeView {
  Q_OBJECT
 public:
  explicit CFileTreeUI(QWidget* parent = nullptr);
};

// Page selector of the file list: "updatepage" carries the chosen page.
class CPaginationUI : public QWidget {
  Q_OBJECT
 public:
  explicit CPaginationUI(QWidget* parent = nullptr);
};

class CButtonExUI : public QPushButton {
  Q_OBJECT
 public:
  explicit CButtonExUI(QWidget* parent = nullptr);
};

// The hook the windows give the layout loader: these four tags, none for others.
QWidget* CreateCustomControl(const QString& tag, QWidget* parent);

}  // namespace selvane::app
