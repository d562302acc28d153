#pragma once
// The inline text markup of row and label texts, and image attribute strings.
//
// Markup: {f n} font n ... {/f}; {x n} n pixels of space; {i file n m} frame m
// of an image of n frames side by side; {c colour} ... {/c} ("#RRGGBB" or
// "#AARRGGBB"); {a} ... {/a} a link. "{/" followed by anything else closes the
// innermost open element (the disk rows close their font with "{/5}").
// Unknown or broken elements are shown as text; "{{" is not special.
//
// Image attributes: file='name' source='l,t,r,b' dest='l,t,r,b' corner='l,t,r,b'.
#include <QMargins>
#include <QRect>
#include <QString>

class QPainter;

namespace selvane::ui {

QString MarkupToHtml(const QString& markup);
QString MarkupToPlainText(const QString& markup);

struct ImageAttributes {
  QString file;
  QRect source;     // part of the image; null = all of it
  QRect dest;       // place inside the control; null = all of it
  QMargins corner;  // nine-patch borders that are not stretched
  bool valid() const { return !file.isEmpty(); }
};

// Parses an attribute string; an unknown name is ignored, a bad rectangle is left null.
ImageAttributes ParseImageAttributes(const QString& text);

// Paints the skin image into the control rectangle as the attributes say.
void PaintImage(QPainter& painter, const QRect& control, const ImageAttributes& image);

}  // namespace selvane::ui
