/*
 * Shows a decoded picture, or text, in a QTextEdit: the picture becomes an image resource of the
 * document under one fixed URL. A PictureFit object, a child of the edit, keeps the full-size
 * picture and inserts a scaled copy, refitting it when the viewport is resized. ClearPreview
 * deletes that object and drops the resource, and ShowPicture calls it before inserting, so a pane
 * holds at most one fitted picture. HasPicture finds the object by its name. DecodePicture refuses
 * pictures over a pixel budget, both before and after decoding.
 */
#include "app/preview/picture_view.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QImageReader>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>
#include <algorithm>

namespace selvane::app {
namespace {

const QUrl kPictureUrl(QStringLiteral("selvane-preview:picture"));
// 1440 twips per inch divided by 96 pixels per inch gives 15, so 1005 twips become a top margin of
// 67 pixels.
constexpr int kTwipsPerPixel = 15;  // at 96 dots per inch

// Keeps the decoded picture of a view and fits it again when the view is resized.
class PictureFit : public QObject {
 public:
  // Parented to the edit, so it is deleted along with it; with Full no event filter is installed
  // and the picture is never refitted.
  PictureFit(QTextEdit* edit, QImage picture, PictureSize size)
      : QObject(edit), edit_(edit), picture_(std::move(picture)), size_(size) {
    setObjectName(QStringLiteral("PictureFit"));
    if (size_ != PictureSize::Full) edit_->viewport()->installEventFilter(this);
  }
  void Insert() {
    const QImage shown = Scaled();
    QTextDocument* document = edit_->document();
    document->addResource(QTextDocument::ImageResource, kPictureUrl, QVariant(shown));
    QTextCursor cursor(document);
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(block);
    QTextImageFormat image;
    image.setName(kPictureUrl.toString());
    image.setWidth(shown.width());
    image.setHeight(shown.height());
    cursor.insertImage(image);
    shownSize_ = shown.size();
    // A page taller than the view is read from its top.
    edit_->verticalScrollBar()->setValue(0);
  }
  QSize shownSize() const { return shownSize_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Rebuilds only when the fitted size would change, so a resize that leaves the picture the
    // same size keeps the document as it is.
    if (event->type() == QEvent::Resize && edit_ && Scaled().size() != shownSize_) {
      edit_->viewport()->removeEventFilter(this);  // Insert() changes nothing of the viewport's size
      edit_->document()->clear();
      Insert();
      edit_->viewport()->installEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QImage Scaled() const {
    if (size_ == PictureSize::Full) return picture_;
    // Room inside the document's margins, never enlarged.
    const int margin = int(2 * edit_->document()->documentMargin()) + 4;
    // Never smaller than 16 x 16, even in a collapsed viewport.
    const QSize room = (edit_->viewport()->size() - QSize(margin, margin)).expandedTo(QSize(16, 16));
    if (size_ == PictureSize::FitToWidth) {
      // Taller than the view: the vertical scroll bar takes its room before it shows.
      const QScrollBar* bar = edit_->verticalScrollBar();
      // Example: a room 800 wide, a hidden bar with a width hint of 17, and a 1200-wide page give
      // a width of 783.
      const int width = room.width() - (bar && !bar->isVisible() ? bar->sizeHint().width() : 0);
      if (picture_.width() <= width) return picture_;
      return picture_.scaledToWidth(std::max(width, 16), Qt::SmoothTransformation);
    }
    // FitToView enlarges nothing; a larger picture shrinks to fit both sides and keeps its aspect
    // ratio.
    if (picture_.width() <= room.width() && picture_.height() <= room.height()) return picture_;
    return picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }

  QPointer<QTextEdit> edit_;
  QImage picture_;
  PictureSize size_;
  QSize shownSize_;
};

PictureFit* FitOf(const QTextEdit* edit) {
  return edit ? edit->findChild<PictureFit*>(QStringLiteral("PictureFit"), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

QImage DecodePicture(const QString& path, int64_t maxPixels) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  const QSize claimed = reader.size();
  // The size claimed by the header is checked before anything is decoded: 5000 x 5000 = 25,000,000
  // pixels is refused under a budget of 4,000,000. An invalid claimed size falls through to the
  // check after decoding.
  if (claimed.isValid() && int64_t(claimed.width()) * claimed.height() > maxPixels) return {};
  QImage picture;
  if (!reader.read(&picture)) return {};
  if (int64_t(picture.width()) * picture.height() > maxPixels) return {};
  return picture;
}

bool CanDecodeFormat(const QByteArray& format) { return QImageReader::supportedImageFormats().contains(format); }

void ClearPreview(QTextEdit* edit) {
  if (!edit) return;
  // Deleting the fit also removes its event filter, so later resizes never refit a cleared pane.
  delete FitOf(edit);
  edit->clear();
  // A null QVariant replaces the image held under the shared URL, so the old picture is released.
  edit->document()->addResource(QTextDocument::ImageResource, kPictureUrl, QVariant());
}

bool ShowPicture(QTextEdit* edit, const QImage& picture, const QString& fallback, PictureSize size) {
  if (!edit) return false;
  ClearPreview(edit);
  if (picture.isNull()) {
    AppendText(edit, 1005, fallback, TextAlignment::Centre);
    return false;
  }
  (new PictureFit(edit, picture, size))->Insert();
  return true;
}

void AppendText(QTextEdit* edit, int lineSpacingTwips, const QString& text, TextAlignment alignment) {
  if (!edit) return;
  QTextCursor cursor(edit->document());
  cursor.movePosition(QTextCursor::End);
  QTextBlockFormat block = cursor.blockFormat();
  block.setAlignment(alignment == TextAlignment::Centre ? Qt::AlignHCenter : Qt::AlignLeft);
  // kNoLineSpacing keeps the block's current top margin.
  if (lineSpacingTwips != kNoLineSpacing) block.setTopMargin(double(lineSpacingTwips) / kTwipsPerPixel);
  cursor.setBlockFormat(block);
  QString plain = text;
  // CRLF becomes LF so no carriage returns show; the trailing newline starts a fresh block for the
  // next append.
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  cursor.insertText(plain + QLatin1Char('\n'));
}

bool HasPicture(const QTextEdit* edit, QSize* shownSize) {
  const PictureFit* fit = FitOf(edit);
  if (!fit) return false;
  if (shownSize) *shownSize = fit->shownSize();
  return true;
}

}  // namespace selvane::app
