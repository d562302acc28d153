/*
 * Provides the custom controls that the layout loader creates by tag, and a delegate that lets
 * list rows carry inline markup and an optional image. CreateCustomControl returns a new widget
 * for one of four tags and null for any other tag. The disk list installs MarkupDelegate, which
 * paints the style's item background, then the image, then the markup rendered through a
 * QTextDocument.
 */
#include "app/custom_controls.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>

#include "ui/markup.h"

namespace selvane::app {
namespace {

// Paints a row text given in the inline markup, with the row's image where the
// model gives one (role Qt::UserRole + 1, an image attribute text).
class MarkupDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    const QString markup = plain.text;
    // The text is cleared so the style draws the selection and background without plain text; the
    // markup is painted over it instead.
    plain.text.clear();
    plain.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
    QRect area = option.rect;
    const ui::ImageAttributes image = ui::ParseImageAttributes(index.data(Qt::UserRole + 1).toString());
    if (image.valid()) {
      // The image gets a box twice as wide as the row is high, for example 56 x 28 for a 28-pixel
      // row; the text then starts 4 pixels past the right edge of the image's dest rectangle.
      ui::PaintImage(*painter, QRect(area.topLeft(), QSize(area.height() * 2, area.height())), image);
      area.setLeft(area.left() + image.dest.right() + 4);
    }
    QTextDocument document;
    document.setDefaultFont(option.font);
    document.setHtml(ui::MarkupToHtml(markup));
    painter->save();
    // Centres the text vertically in the row; for example, a 20-pixel document in a 28-pixel row
    // is moved down 4 pixels.
    painter->translate(area.left(), area.top() + (area.height() - document.size().height()) / 2);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    // Selected rows draw their text in the palette's highlighted-text colour.
    if (option.state & QStyle::State_Selected)
      context.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    context.clip = QRectF(0, 0, area.width(), area.height());
    painter->setClipRect(context.clip);
    document.documentLayout()->draw(painter, context);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTextDocument document;
    document.setDefaultFont(option.font);
    document.setHtml(ui::MarkupToHtml(index.data().toString()));
    // The width is the text's ideal width plus 60 pixels, and the height is never below 28: a
    // 16-pixel document gives 28, a 30-pixel one gives 34.
    return QSize(int(document.idealWidth()) + 60, std::max(28, int(document.size().height()) + 4));
  }
};

}  // namespace

CDiskListUI::CDiskListUI(QWidget* parent) : QTreeView(parent) {
  setItemDelegate(new MarkupDelegate(this));
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

CFileTreeUI::CFileTreeUI(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

// The layout belongs to the widget and is left empty here.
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
