// The inline markup of row texts and the image attribute strings.
#include <gtest/gtest.h>

#include <QPainter>

#include "ui/markup.h"

using namespace selvane::ui;

TEST(Markup, ToPlainTextAndHtml) {
  struct Case {
    const char* rule;
    QString markup;
    QString plain;
    QStringList htmlHas;     // fragments the HTML must contain
    QStringList htmlHasNot;  // and must not
  };
  const Case cases[] = {
      {"plain text is escaped", "a < b & c", "a < b & c", {"a &lt; b &amp; c"}, {}},
      {"font with its close", "{f 5}Disk{/f}", "Disk", {"font-size:13px", "Disk</span>"}, {"{"}},
      {"disk rows close their font with {/5}", "{f 5}{x 5}{i removable_drive.png 1 0}{x 2}USB drive 1{/5}", "USB drive 1",
       {"removable_drive.png", "width=\"5\"", "USB drive 1</span>"}, {"{/5}"}},
      {"colour, RGB", "{c #316D1E}12{/c}", "12", {"color:#316d1e"}, {}},
      {"colour, ARGB", "{c #80316D1E}12{/c}", "12", {"rgba(49,109,30,0.502)"}, {}},
      {"nested elements close in order", "{f 7}{c #316D1E}%d{/c}{/f} files", "%d files", {"%d</span></span> files"}, {}},
      {"a link", "{a}guide{/a}", "guide", {"<a href=\"link\">guide</a>"}, {}},
      {"unclosed elements are closed at the end", "{f 1}{c #FF0000}x", "x", {"x</span></span>"}, {}},
      {"a close with nothing open is dropped", "x{/c}{/f}", "x", {"x"}, {"</span>"}},
      {"unknown elements stay text", "{z 1}{f}{c notacolour}{f -3}", "{z 1}{f}{c notacolour}{f -3}", {"{z 1}"}, {"<span"}},
      {"an unterminated brace stays text", "50% {f 5", "50% {f 5", {"{f 5"}, {}},
      {"a font number beyond the table", "{f 99}x{/f}", "x", {"font-size:12px"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkupToPlainText(c.markup), c.plain) << c.rule;
    const QString html = MarkupToHtml(c.markup);
    for (const QString& part : c.htmlHas) EXPECT_TRUE(html.contains(part)) << c.rule << ": " << html.toStdString();
    for (const QString& part : c.htmlHasNot) EXPECT_FALSE(html.contains(part)) << c.rule << ": " << html.toStdString();
  }
}

TEST(ImageAttributes, Parsing) {
  struct Case {
    const char* text;
    QString file;
    QRect source, dest;
    QMargins corner;
  };
  const Case cases[] = {
      {"file='point.png' source='0,0,16,16' dest='0,4,16,20'", "point.png", QRect(0, 0, 16, 16), QRect(0, 4, 16, 16), {}},
      {"file='banner_bg1.png' corner='0,0,0,70'", "banner_bg1.png", {}, {}, QMargins(0, 0, 0, 70)},
      {"file='recover_file.png' dest='15,5,65,55'", "recover_file.png", {}, QRect(15, 5, 50, 50), {}},
      {"dest = '28,0,50,24'  file = 'drive_usb.png'", "drive_usb.png", {}, QRect(28, 0, 22, 24), {}},
      {"file='x.png' source='1,2,3' dest='a,b,c,d' corner='5,5,1,1'", "x.png", {}, {}, {}},  // bad rectangles
      {"file='x.png' source='10,10,0,0'", "x.png", {}, {}, {}},  // right before left
      {"logo.png", "logo.png", {}, {}, {}},                       // a bare name
      {"", "", {}, {}, {}},
      {"file='unterminated", "", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const ImageAttributes image = ParseImageAttributes(c.text);
    EXPECT_EQ(image.file, c.file) << c.text;
    EXPECT_EQ(image.source, c.source) << c.text;
    EXPECT_EQ(image.dest, c.dest) << c.text;
    EXPECT_EQ(image.corner, c.corner) << c.text;
  }
}

TEST(ImageAttributes, NinePatchKeepsCornersAndStretchesTheMiddle) {
  // The 16 x 16 point image painted with 4-pixel corners into 64 x 32: the
  // corners keep their pixels, the middle is stretched.
  QImage canvas(64, 32, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(0);
  QPainter painter(&canvas);
  PaintImage(painter, canvas.rect(), ParseImageAttributes("file='point.png' corner='4,4,4,4'"));
  painter.end();
  EXPECT_EQ(qAlpha(canvas.pixel(0, 0)), 0);     // the image's transparent corner
  EXPECT_GT(qAlpha(canvas.pixel(32, 16)), 200);  // its dot stretched over the middle
  EXPECT_GT(qAlpha(canvas.pixel(20, 16)), 200);

  // A missing image paints nothing and does not crash.
  QImage empty(8, 8, QImage::Format_ARGB32_Premultiplied);
  empty.fill(0);
  QPainter p2(&empty);
  PaintImage(p2, empty.rect(), ParseImageAttributes("file='no-such.png' corner='1,1,1,1'"));
  p2.end();
  EXPECT_EQ(empty.pixel(4, 4), 0u);
}

#include <QIcon>

#include "ui/file_type_icon.h"

TEST(FileTypeIcon, ThemeIconOrTheSkinsOwn) {
  const QString theme = QIcon::themeName();
  // No icon theme: every type falls back to the skin image.
  QIcon::setThemeName("no-such-theme");
  for (const char* extension : {"jpg", "PDF", "unknownext", ""})
    EXPECT_FALSE(selvane::ui::FileTypeIcon(extension, "cat_photo.png").isNull()) << extension;
  // Nothing to show at all: a null icon, never a crash.
  EXPECT_TRUE(selvane::ui::FileTypeIcon("zzz", "no-such.png").isNull());
  QIcon::setThemeName(theme);
}
