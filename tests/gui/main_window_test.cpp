// The main window shell: title, size, window buttons, keys, and the assist
// menu with its pages, about box and the language switch at run time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/assist_menu.h"
#include "app/main_window.h"
#include "window_test_support.h"

using selvane::app::AssistMenu;
using selvane::app::CMainWnd;
using selvane::test::ScopedCatalogue;
using selvane::test::WhenModal;

namespace {

// An INI-style catalogue with bracketed sections and key=value lines; MSG1209 supplies both the
// window title and the product label, and the about box's version text has a %s that the test
// expects to be filled with SELVANE_VERSION.
const QByteArray kEnglish =
    "[Messages]\nMSG1209=Selvane\nMSG0403=Information\n"
    "[MainWnd]\nBtnStart=Start\nclosebtn=Close\n"
    "[MenuWnd]\nitem_help=Help\nitem_language=Language\nitem_exit=Exit\n"
    "[AboutWnd]\ntitle=About Selvane\nversion=Version %s\nokbtn=OK\n";
// Carries fewer keys than the English catalogue; after the switch the test reads only BtnStart,
// closebtn and item_help from it.
const QByteArray kGerman =
    "[Messages]\nMSG1209=Selvane\n[MainWnd]\nBtnStart=Starten\nclosebtn=Schließen\n"
    "[MenuWnd]\nitem_help=Hilfe\nitem_language=Sprache\n";

// Records the pages opened through QDesktopServices.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // URLs are kept in the order they were received, so the help, questions and reporting pages can
  // be indexed 0, 1 and 2.
  QList<QUrl> opened;
 public slots:
  // The slot name must match the method string given to QDesktopServices::setUrlHandler, which
  // invokes it by name.
  void open(const QUrl& url) { opened << url; }
};

// findChild searches recursively by object name and returns null when nothing matches, so actions
// held below the top level are found too.
QAction* Find(QMenu* menu, const QString& name) { return menu->findChild<QAction*>(name); }

}  // namespace

TEST(MainWindow, TitleSizeButtonsAndKeys) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  CMainWnd window(false);
  window.show();
  EXPECT_EQ(window.windowTitle(), "Selvane");
  EXPECT_EQ(window.size(), QSize(1000, 650));
  EXPECT_EQ(window.minimumSize(), QSize(1000, 650));
  EXPECT_EQ(window.Control<QPushButton>("BtnStart")->text(), "Start");
  EXPECT_EQ(window.Control<QLabel>("LblProductName")->text(), "Selvane");
  // Exactly one of maximise and restore is visible, and clicking one swaps them.
  EXPECT_TRUE(window.Control("maxbtn")->isVisible());
  EXPECT_FALSE(window.Control("restorebtn")->isVisible());

  // Neither Escape nor Enter closes the main window.
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());

  QTest::mouseClick(window.Control<QPushButton>("maxbtn"), Qt::LeftButton);
  EXPECT_TRUE(window.isMaximized());
  EXPECT_FALSE(window.Control("maxbtn")->isVisible());
  EXPECT_TRUE(window.Control("restorebtn")->isVisible());
  QTest::mouseClick(window.Control<QPushButton>("restorebtn"), Qt::LeftButton);
  EXPECT_FALSE(window.isMaximized());
  QTest::mouseClick(window.Control<QPushButton>("closebtn"), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
}

TEST(MainWindow, ShadowMarginOnlyWithACompositorAndNotWhenMaximised) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  // With the flag set to true, the window keeps a 4-pixel margin on each side, so the outer size
  // is 1000+2*4 by 650+2*4 = 1008 by 658, while the contents rect stays 1000 by 650.
  CMainWnd window(true);
  window.show();
  EXPECT_EQ(window.shadowMargin(), 4);
  EXPECT_EQ(window.size(), QSize(1008, 658));
  EXPECT_EQ(window.contentsRect().size(), QSize(1000, 650));
  // When maximised, the margin drops to 0 and the contents margins are cleared; showNormal must
  // bring back 4.
  window.showMaximized();
  EXPECT_EQ(window.shadowMargin(), 0);
  EXPECT_EQ(window.contentsMargins(), QMargins());
  window.showNormal();
  EXPECT_EQ(window.shadowMargin(), 4);
}

TEST(MainWindow, CaptionMovesTheWindowWhereNoWindowManagerHelps) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  CMainWnd window(false);
  window.move(50, 50);
  window.show();
  QWidget* caption = window.Control("caption");
  ASSERT_TRUE(caption);
  const QPoint start = window.pos();
  // The press is at caption-local (400,45) and the move goes to (430,65), a delta of (30,20) that
  // the window position must follow.
  QTest::mousePress(caption, Qt::LeftButton, {}, QPoint(400, 45));
  // Built by hand so the event carries Qt::LeftButton in its held-buttons state and a global
  // position mapped from the caption.
  QMouseEvent move(QEvent::MouseMove, QPointF(430, 65), caption->mapToGlobal(QPointF(430, 65)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(caption, &move);
  QTest::mouseRelease(caption, Qt::LeftButton, {}, QPoint(430, 65));
  EXPECT_EQ(window.pos(), start + QPoint(30, 20));
  // A press on a window button is the button's, not the caption's.
  const QPoint before = window.pos();
  QTest::mousePress(window.Control("BtnAssist"), Qt::LeftButton);
  QTest::mouseRelease(window.Control("BtnAssist"), Qt::LeftButton);
  EXPECT_EQ(window.pos(), before);
  // The BtnAssist click opens a popup; closing it keeps the popup from taking the border drags
  // below.
  if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();

  // The sizing border resizes by hand too, never below the minimum size.
  struct Drag {
    QPoint from, by;
    QSize expected;
  };
  // The first drag starts at (998,648) and pulls by (40,30), so 1000x650 grows to 1040x680. The
  // second starts at the new corner (1038,678) and pulls by (-300,-300), which would give 740x380
  // but is held at the 1000x650 minimum.
  const Drag drags[] = {{{998, 648}, {40, 30}, {1040, 680}}, {{1038, 678}, {-300, -300}, {1000, 650}}};
  for (const Drag& d : drags) {
    QWidget* under = window.childAt(d.from);
    ASSERT_TRUE(under);
    // Events go to the child under the point in that child's coordinates, so the window point is
    // mapped into it and the delta is added there.
    const QPoint local = under->mapFrom(&window, d.from);
    QTest::mousePress(under, Qt::LeftButton, {}, local);
    QMouseEvent drag(QEvent::MouseMove, QPointF(local + d.by), under->mapToGlobal(QPointF(local + d.by)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(under, &drag);
    QTest::mouseRelease(under, Qt::LeftButton, {}, local + d.by);
    EXPECT_EQ(window.size(), d.expected);
  }
}

TEST(AssistMenu, OrderPagesAndLanguageSwitchAtRunTime) {
  ScopedCatalogue catalogue({{"English", kEnglish}, {"German", kGerman}});
  CMainWnd window(false);
  window.show();
  QTest::mouseClick(window.Control<QPushButton>("BtnAssist"), Qt::LeftButton);
  AssistMenu* assist = window.assistMenu();
  ASSERT_TRUE(assist);
  QMenu* menu = assist->menu();
  QStringList order;
  // Separators are written as "-" so the grouping is pinned along with the order.
  for (QAction* action : menu->actions()) order << (action->isSeparator() ? "-" : action->objectName());
  EXPECT_EQ(order.join(' '), "item_help item_language item_faq - item_about item_support - item_exit");
  EXPECT_EQ(Find(menu, "item_help")->text(), "Help");
  // The current language is marked.
  QAction* english = Find(menu, "English");
  QAction* german = Find(menu, "German");
  ASSERT_TRUE(english && german);
  EXPECT_TRUE(english->isChecked());
  EXPECT_FALSE(english->icon().isNull());
  EXPECT_FALSE(german->isChecked());
  menu->close();

  // Help, questions and reporting open sections of the local guide.
  UrlRecorder pages;
  // Every file: URL opened through QDesktopServices goes to the recorder; the handler is unset
  // afterwards so later tests are not affected.
  QDesktopServices::setUrlHandler("file", &pages, "open");
  const QUrl guide = AssistMenu::GuidePage("faq");
  // When GuidePage yields an empty URL, the page checks are skipped.
  if (!guide.isEmpty()) {
    Find(menu, "item_help")->trigger();
    Find(menu, "item_faq")->trigger();
    Find(menu, "item_support")->trigger();
    ASSERT_EQ(pages.opened.size(), 3);
    EXPECT_EQ(pages.opened[0].fragment(), "getting-started");
    EXPECT_EQ(pages.opened[1].fragment(), "faq");
    EXPECT_EQ(pages.opened[2].fragment(), "reporting");
    // Only the first URL's path is checked; each section is told apart by its fragment.
    EXPECT_TRUE(pages.opened[0].toLocalFile().endsWith("guide/index.html"));
  }
  QDesktopServices::unsetUrlHandler("file");

  // The about box.
  QString version;
  // Registered before the trigger because this callback handles the about box: it reads the
  // version label and presses Escape to dismiss it.
  WhenModal([&](QWidget* about) {
    version = about->findChild<QLabel*>("version")->text();
    QTest::keyClick(about, Qt::Key_Escape);
  });
  Find(menu, "item_about")->trigger();
  QTest::qWait(50);
  // The string literal concatenation builds the text expected once %s is replaced by
  // SELVANE_VERSION.
  EXPECT_EQ(version, "Version " SELVANE_VERSION);

  // German: config.ini is written and the open window's texts change.
  Find(menu, "German")->trigger();
  // Texts of the window that is already open change in place; closebtn's translation is checked
  // through its accessibleName.
  EXPECT_EQ(window.Control<QPushButton>("BtnStart")->text(), "Starten");
  EXPECT_EQ(window.Control("closebtn")->accessibleName(), "Schließen");
  QFile config(catalogue.userConfig());
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  // The whole file must equal this one section, so a language choice writes just the
  // DefaultLanguage key.
  EXPECT_EQ(config.readAll(), "[DefaultLanguage]\nDefault=German\n");

  // A new menu marks German and speaks it; choosing it again rewrites the same value.
  QTest::mouseClick(window.Control<QPushButton>("BtnAssist"), Qt::LeftButton);
  menu = window.assistMenu()->menu();
  EXPECT_EQ(Find(menu, "item_help")->text(), "Hilfe");
  EXPECT_TRUE(Find(menu, "German")->isChecked());
  Find(menu, "German")->trigger();
  EXPECT_EQ(window.Control<QPushButton>("BtnStart")->text(), "Starten");
  Find(menu, "English")->trigger();
  EXPECT_EQ(window.Control<QPushButton>("BtnStart")->text(), "Start");
  menu->close();
}

// Every control a user can reach with Tab has a name a screen reader can say,
// and a picture-only button a tool tip; Tab reaches the page before the caption.
TEST(MainWindow, KeyboardAndScreenReaderReachEveryControl) {
  // Appends a second MainWnd section that names the picture-only buttons, giving them text for
  // their accessible names and tool tips.
  ScopedCatalogue catalogue({{"English", kEnglish + "[MainWnd]\nBtnAssist=Menu\nminbtn=Minimise\nmaxbtn=Maximise\n"}});
  CMainWnd window(false);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(window.focusWidget());
  EXPECT_EQ(window.focusWidget()->objectName(), "ChkPhoto");
  QStringList order;
  QWidget* first = window.focusWidget();
  QWidget* w = first;
  // Walks the focus chain from the first focused widget until it wraps back to it; the 1000-step
  // cap ends the loop if the chain never returns.
  for (int step = 0; step < 1000; ++step, w = w->nextInFocusChain()) {
    if (step > 0 && w == first) break;
    // Skips the window itself, widgets without Tab focus and hidden ones, such as restorebtn while
    // the window is not maximised.
    if (w == &window || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&window)) continue;
    order << w->objectName();
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
    // Button text or an accessible name is enough; non-buttons get no text here, so they need an
    // accessible name.
    EXPECT_FALSE(text.isEmpty() && w->accessibleName().isEmpty()) << w->objectName().toStdString() << " has no name";
    if (text.isEmpty() && qobject_cast<QAbstractButton*>(w)) {
      EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString() << " has no tool tip";
    }
  }
  ASSERT_FALSE(order.isEmpty());
  EXPECT_EQ(order.front(), "ChkPhoto");
  // Only the relative order of BtnStart and BtnAssist is pinned, so other stops may lie between
  // them.
  EXPECT_LT(order.indexOf("BtnStart"), order.indexOf("BtnAssist"));
  EXPECT_EQ(order.back(), "closebtn");
  // Space on a focused check box toggles it, as a keyboard user expects.
  auto* photo = window.Control<QAbstractButton>("ChkPhoto");
  photo->setFocus();
  // ChkPhoto is expected to start checked, so one Space press leaves it unchecked.
  QTest::keyClick(photo, Qt::Key_Space);
  EXPECT_FALSE(photo->isChecked());
}

TEST(AssistMenu, ExitEndsTheEventLoop) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  CMainWnd window(false);
  window.show();
  QTest::mouseClick(window.Control<QPushButton>("BtnAssist"), Qt::LeftButton);
  QAction* exit = window.assistMenu()->menu()->findChild<QAction*>("item_exit");
  ASSERT_TRUE(exit);
  window.assistMenu()->menu()->close();
  // A 0 ms timer runs the trigger only once exec() has started the loop that the trigger must end.
  QTimer::singleShot(0, exit, &QAction::trigger);
  // If the loop has not ended after 5 s, this exits with 99, so a failure shows as 99 instead of a
  // hang.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // the test's own guard
  // exec() must return 0, the code item_exit is expected to end the loop with.
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

#include "main_window_test.moc"
