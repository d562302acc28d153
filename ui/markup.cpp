/*
 * Turns the inline markup of row and label texts into Qt rich-text HTML or into plain text, and
 * reads and paints skin images described by attribute strings. Walk splits a markup string into
 * text runs and the elements ReadTag accepts. MarkupToHtml and MarkupToPlainText each give Walk
 * their own two callbacks, so both treat the same elements as elements and the same characters as
 * literal text. ParseImageAttributes builds an ImageAttributes, and PaintImage draws it from the
 * skin pixmap, either stretched whole or as nine patches.
 */
#include "ui/markup.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <vector>

#include "ui/skin.h"

namespace selvane::ui {
namespace {

// The fonts a markup text names by number: pixel size and weight.
struct MarkupFont {
  int pixels;
  bool bold;
};
// Indexed by the number of an {f n} element; MarkupToHtml maps any number past the last entry to
// entry 0, so {f 3} is 14 pixels bold and {f 12} is 12 pixels regular.
constexpr MarkupFont kFonts[] = {{12, false}, {12, true}, {14, false}, {14, true}, {16, true},
                                 {13, false}, {13, true}, {14, true},  {18, true}, {11, false}};

// The kinds MarkupToHtml keeps on its stack of open elements; Font and Colour both end with
// </span>, Link with </a>.
enum class Element { Font, Colour, Link };

struct Tag {
  QString name;        // "f", "x", "i", "c", "a", "/f", ...
  QStringList values;  // the words after the name
};

// Reads "{name values...}" at position i; false when it is not a well-formed element.
bool ReadTag(const QString& text, qsizetype i, Tag* tag, qsizetype* end) {
  // The element runs to the first '}' after the brace, so a nested '{' becomes part of its words;
  // *end is set before the checks, but Walk uses it only when true is returned.
  if (text[i] != QLatin1Char('{')) return false;
  const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
  if (close < 0) return false;
  const QStringList words = text.mid(i + 1, close - i - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return false;
  tag->name = words.front();
  tag->values = words.mid(1);
  *end = close + 1;
  // A closing element takes no values, so "{/c}" and "{/5}" pass and "{/c red}" does not; {a}
  // takes any words, {f n} and {x n} exactly one non-negative integer, {c} one name QColor
  // accepts, {i} at least one word.
  if (tag->name.startsWith(QLatin1Char('/'))) return tag->values.isEmpty();
  if (tag->name == QLatin1String("a")) return true;
  if (tag->name == QLatin1String("f") || tag->name == QLatin1String("x")) {
    bool ok = false;
    // "-3" fails the >= 0 test, and "abc" converts to 0 but fails ok.
    return tag->values.size() == 1 && tag->values[0].toInt(&ok) >= 0 && ok;
  }
  if (tag->name == QLatin1String("c")) return tag->values.size() == 1 && QColor::isValidColorName(tag->values[0]);
  if (tag->name == QLatin1String("i")) return !tag->values.isEmpty();
  return false;
}

// Walks the markup, calling text(QString) for plain text and element(Tag) for elements.
template <typename OnText, typename OnTag>
void Walk(const QString& markup, OnText text, OnTag element) {
  QString run;
  qsizetype i = 0;
  while (i < markup.size()) {
    Tag tag;
    qsizetype end = 0;
    // A '{' that does not start a valid element, such as "{b}" or a lone "{", is kept as text in
    // the current run.
    if (markup[i] == QLatin1Char('{') && ReadTag(markup, i, &tag, &end)) {
      // The pending text is passed on before each element, so the callbacks see text and elements
      // in document order.
      if (!run.isEmpty()) text(run);
      run.clear();
      element(tag);
      i = end;
    } else {
      run += markup[i++];
    }
  }
  if (!run.isEmpty()) text(run);
}

QString ColourCss(const QString& name) {
  // An opaque colour becomes "#rrggbb"; one with alpha becomes rgba(), e.g. "#80FF0000" gives
  // rgba(255,0,0,0.502) because 128/255 is printed with three decimals.
  const QColor colour(name);  // "#AARRGGBB" is read with its alpha
  return colour.alpha() == 255 ? colour.name(QColor::HexRgb)
                               : QStringLiteral("rgba(%1,%2,%3,%4)")
                                     .arg(colour.red())
                                     .arg(colour.green())
                                     .arg(colour.blue())
                                     .arg(colour.alphaF(), 0, 'f', 3);
}

// Reads "l,t,r,b" with r and b exclusive, so "2,3,10,7" is the 8 by 4 rectangle at (2,3); spaces
// around the numbers are allowed, and a right or bottom below its left or top is rejected.
bool ParseRect(const QString& text, QRect* rect) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) return false;
  int v[4];
  for (int k = 0; k < 4; ++k) {
    bool ok = false;
    v[k] = parts[k].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  if (v[2] < v[0] || v[3] < v[1]) return false;
  *rect = QRect(QPoint(v[0], v[1]), QSize(v[2] - v[0], v[3] - v[1]));
  return true;
}

}  // namespace

QString MarkupToHtml(const QString& markup) {
  QString html;
  std::vector<Element> open;
  // Emits the end tag for one stack entry; callers pop the entry themselves.
  auto close = [&](Element element) {
    html += element == Element::Link ? QStringLiteral("</a>") : QStringLiteral("</span>");
  };
  Walk(
      markup, [&](const QString& run) { html += run.toHtmlEscaped(); },
      [&](const Tag& tag) {
        const QString& name = tag.name;
        if (name == QLatin1String("f")) {
          const int n = tag.values[0].toInt();
          // ReadTag already rejected negative numbers, so only the upper bound is checked here.
          const MarkupFont font = kFonts[n < int(std::size(kFonts)) ? n : 0];
          html += QStringLiteral("<span style=\"font-size:%1px;%2\">")
                      .arg(font.pixels)
                      .arg(font.bold ? QStringLiteral("font-weight:600;") : QString());
          open.push_back(Element::Font);
        } else if (name == QLatin1String("c")) {
          html += QStringLiteral("<span style=\"color:%1\">").arg(ColourCss(tag.values[0]));
          open.push_back(Element::Colour);
        } else if (name == QLatin1String("a")) {
          // Without a value the href is the word "link"; the value is escaped because it lands
          // inside a quoted attribute.
          html += QStringLiteral("<a href=\"%1\">").arg(tag.values.value(0, QStringLiteral("link")).toHtmlEscaped());
          open.push_back(Element::Link);
        } else if (name == QLatin1String("x")) {
          // Space is a spacer image one pixel high, stretched to n pixels wide and capped at 1000.
          html += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"1\">")
                      .arg(SkinPath(QStringLiteral("spacer.png")).toHtmlEscaped())
                      .arg(qMin(tag.values[0].toInt(), 1000));
        } else if (name == QLatin1String("i")) {
          html += QStringLiteral("<img src=\"%1\" style=\"vertical-align:middle\">")
                      .arg(SkinPath(tag.values[0]).toHtmlEscaped());
        } else {  // a closing element
          const Element wanted = name == QLatin1String("/c")   ? Element::Colour
                                 : name == QLatin1String("/a") ? Element::Link
                                                               : Element::Font;
          // Close up to the matching element; "{/5}" and friends close the innermost one.
          const bool exact = name == QLatin1String("/c") || name == QLatin1String("/a") || name == QLatin1String("/f");
          // The scan runs from the innermost entry outward: for a non-exact closer the first step
          // already breaks on the innermost entry, for an exact one it stops at the nearest entry
          // of the wanted kind or at the bottom.
          auto it = open.end();
          while (it != open.begin()) {
            --it;
            if (!exact || *it == wanted) break;
          }
          // An exact closer with no open element of its kind is dropped and closes nothing.
          if (open.empty() || (exact && *it != wanted)) return;  // nothing to close
          // Everything from the match inward is closed, so "{f 1}{c #ff0000}a{/f}" ends the colour
          // span first and then the font span.
          while (open.size() > size_t(it - open.begin())) {
            close(open.back());
            open.pop_back();
          }
        }
      });
  // Elements still open at the end are closed innermost first, so every emitted start tag gets its
  // end tag.
  while (!open.empty()) {
    close(open.back());
    open.pop_back();
  }
  return html;
}

QString MarkupToPlainText(const QString& markup) {
  QString plain;
  Walk(
      markup, [&](const QString& run) { plain += run; },
      [&](const Tag& tag) {
        // Elements vanish from plain text except {x n}, which becomes one space between words:
        // "a{x 5}b" gives "a b", while a spacer at the start or after a space adds nothing.
        if (tag.name == QLatin1String("x") && !plain.endsWith(QLatin1Char(' ')) && !plain.isEmpty()) plain += QLatin1Char(' ');
      });
  return plain.trimmed();
}

ImageAttributes ParseImageAttributes(const QString& text) {
  // Matches name='value' pairs with optional spaces around '='; a value cannot contain a quote,
  // and a later valid pair of the same name overwrites an earlier one.
  static const QRegularExpression pair(QStringLiteral("([A-Za-z]+)\\s*=\\s*'([^']*)'"));
  ImageAttributes image;
  bool any = false;
  for (const QRegularExpressionMatch& match : pair.globalMatch(text)) {
    any = true;
    const QString name = match.captured(1);
    const QString value = match.captured(2);
    QRect rect;
    if (name == QLatin1String("file")) {
      image.file = value;
    } else if (name == QLatin1String("source")) {
      if (ParseRect(value, &rect)) image.source = rect;
    } else if (name == QLatin1String("dest")) {
      if (ParseRect(value, &rect)) image.dest = rect;
    } else if (name == QLatin1String("corner")) {
      // The rectangle's r and b are exclusive, so right()+1 and bottom()+1 give back the written
      // numbers: corner='4,4,6,6' yields margins 4,4,6,6.
      if (ParseRect(value, &rect)) image.corner = QMargins(rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1);
    }
  }
  // A bare name is a whole image.
  if (!any && !text.trimmed().isEmpty() && !text.contains(QLatin1Char('='))) image.file = text.trimmed();
  return image;
}

void PaintImage(QPainter& painter, const QRect& control, const ImageAttributes& image) {
  if (!image.valid()) return;
  const QPixmap pixmap = SkinImage(image.file);
  if (pixmap.isNull()) return;
  // The source is clipped to the pixmap, and the destination, taken relative to the control, is
  // clipped to the control; a null rectangle means the whole of either.
  const QRect source = image.source.isNull() ? pixmap.rect() : image.source.intersected(pixmap.rect());
  QRect target = image.dest.isNull() ? control : image.dest.translated(control.topLeft()).intersected(control);
  if (source.isEmpty() || target.isEmpty()) return;
  const QMargins& c = image.corner;
  // Nine patches need the corners to leave a middle in the source; otherwise, or without corners,
  // the source is scaled into the target in one piece.
  if (c.isNull() || source.width() <= c.left() + c.right() || source.height() <= c.top() + c.bottom()) {
    painter.drawPixmap(target, pixmap, source);
    return;
  }
  // Nine patches: corners as they are, edges stretched along, the middle both ways.
  const int sx[4] = {source.left(), source.left() + c.left(), source.right() + 1 - c.right(), source.right() + 1};
  const int sy[4] = {source.top(), source.top() + c.top(), source.bottom() + 1 - c.bottom(), source.bottom() + 1};
  // Target borders shrink when the target is small: in a 10-pixel-wide target with left and right
  // corners of 8, lw and rw are both 5, so the middle column has no width.
  const int lw = qMin(c.left(), target.width() / 2), rw = qMin(c.right(), target.width() - lw);
  const int th = qMin(c.top(), target.height() / 2), bh = qMin(c.bottom(), target.height() - th);
  const int tx[4] = {target.left(), target.left() + lw, target.right() + 1 - rw, target.right() + 1};
  const int ty[4] = {target.top(), target.top() + th, target.bottom() + 1 - bh, target.bottom() + 1};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const QRect from(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
      const QRect to(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
      // Empty patches, such as a zero-width middle or a zero corner, are skipped rather than
      // drawn.
      if (!from.isEmpty() && !to.isEmpty()) painter.drawPixmap(to, pixmap, from);
    }
  }
}

}  // namespace selvane::ui
