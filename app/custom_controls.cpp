#include "app/custom_controls.h"

#include <QHBoxLayout>
#include <QHeaderView>

namespace selvane::app {

CDiskListUI::CDiskListUI(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

CPaginationUI::CPaginationUI(QWidget* parent) : QWidget(parent) { new QHBoxLayout(this); }

CButtonExUI::CButtonExUI(QWidget* parent) : QPushButton(parent) {}

QWidget* CreateCustomControl(const QString& tag, QWidget* parent) {
  if (tag == QLatin1String("DiskList")) return new CDiskListUI(parent);
  if (tag == QLatin1String("FileTree")) return new CFileTreeUI(parent);
  if (tag == QLatin1String("Pagination")) return new CPaginationUI(parent);
  if (tag == QLatin1String("ButtonEx")) return new CButtonExUI(parent);
  return nullptr;
}

}  // namespace selvane::app
