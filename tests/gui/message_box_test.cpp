// Pop-ups and message boxes: layouts and titles by kind, results of each
// button and key, and a box asked for from a worker thread.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QThread>

#include "ui/message_box.h"
#include "ui/popup_window.h"
#include "window_test_support.h"

using selvane::test::ScopedCatalogue;
using selvane::test::WhenModal;
using namespace selvane::ui;

namespace {

// The catalogue the boxes read: a title for each kind under [Messages] and the button captions
// under [MessageBox]. The expected strings in the tests below come from here, so a text changed
// here must change there too.
const QByteArray kEnglish =
    "[Messages]\nMSG0401=Error\nMSG0402=Please confirm\nMSG0403=Information\nMSG0404=Question\nMSG0405=Warning\n"
    "[MessageBox]\nokbtn=OK\ncancelbtn=Cancel\nclosebtn=Close\nyesbtn=Yes\nnobtn=No\n";

QString Text(QWidget* window, const char* name) {
  auto* control = window->findChild<QWidget*>(name);
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return control ? QString("<other>") : QString("<none>");
}

}  // namespace

TEST(MessageBox, KindsLayoutsTitlesAndButtons) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  struct Case {
    int kind;
    const char* title;
    const char* okText;
    const char* cancelText;  // "<none>" when the layout has no cancel button
  };
  // Kinds 0 to 4 each take their own title and buttons. Kinds 5 and -1 are outside that range and
  // are expected to give the error layout.
  const Case cases[] = {
      {0, "Error", "OK", "<none>"},       {1, "Please confirm", "OK", "Cancel"}, {2, "Information", "OK", "<none>"},
      {3, "Warning", "OK", "<none>"},     {4, "Question", "Yes", "No"},
      {5, "Error", "OK", "<none>"},  // a kind beyond the five is an error box
      {-1, "Error", "OK", "<none>"},
  };
  for (const Case& c : cases) {
    QString title, message, ok, cancel, icon;
    // WhenModal is armed before ShowMessageBox runs, because that call blocks in its own loop
    // until the box is answered. The handler reads the controls, then clicks okbtn to end that
    // loop.
    WhenModal([&](QWidget* box) {
      title = Text(box, "title");
      message = Text(box, "message");
      ok = Text(box, "okbtn");
      cancel = Text(box, "cancelbtn");
      // Only an icon label that holds a pixmap counts, so an empty icon label fails the check.
      icon = box->findChild<QLabel*>("icon") && !box->findChild<QLabel*>("icon")->pixmap().isNull() ? "icon" : "";
      EXPECT_EQ(box->size(), QSize(400, 160));
      EXPECT_EQ(box->windowTitle(), c.title);
      QTest::mouseClick(box->findChild<QAbstractButton*>("okbtn"), Qt::LeftButton);
    });
    // Clicking okbtn is expected to give 1 for every kind, including the layouts that also have
    // Cancel or No.
    EXPECT_EQ(ShowMessageBox(c.kind, nullptr, "Something happened."), 1) << c.kind;
    EXPECT_EQ(title, c.title) << c.kind;
    EXPECT_EQ(message, "Something happened.") << c.kind;
    EXPECT_EQ(ok, c.okText) << c.kind;
    EXPECT_EQ(cancel, c.cancelText) << c.kind;
    EXPECT_EQ(icon, "icon") << c.kind;
  }
}

TEST(MessageBox, ResultsOfButtonsAndKeys) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  struct Case {
    const char* how;
    std::function<void(QWidget*)> answer;
    int expected;
  };
  // Builds a handler that clicks the named button. The name is captured by value because the
  // handler runs after this lambda has returned.
  auto click = [](const char* name) {
    return [name](QWidget* box) { QTest::mouseClick(box->findChild<QAbstractButton*>(name), Qt::LeftButton); };
  };
  auto key = [](Qt::Key k) { return [k](QWidget* box) { QTest::keyClick(box, k); }; };
  const Case cases[] = {
      {"okbtn", click("okbtn"), 1},
      {"cancelbtn", click("cancelbtn"), 2},
      {"closebtn", click("closebtn"), 2},
      {"Escape answers like okbtn", key(Qt::Key_Escape), 1},
      {"the window manager's close", [](QWidget* box) { box->close(); }, 2},
      {"Enter does nothing, then okbtn", [&](QWidget* box) {
         QTest::keyClick(box, Qt::Key_Return);
         // Checked before the click, so a Return that had closed the box fails here rather than
         // only changing the result.
         EXPECT_TRUE(box->isVisible());
         QTest::mouseClick(box->findChild<QAbstractButton*>("okbtn"), Qt::LeftButton);
       }, 1},
  };
  for (const Case& c : cases) {
    // Each case arms a handler for the next modal window, which is the box opened on the following
    // line.
    WhenModal(c.answer);
    EXPECT_EQ(ShowMessageBox(MessageBoxKind::Question, nullptr, "Resume the scan?"), c.expected) << c.how;
  }
}

TEST(PopUpWindow, EscapeClosesWithTwoUnlessTheWindowHandlesNoKey) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  {
    CPopUpWnd popup("MessageBox_Confirm.xml", nullptr, 300, 150);
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    // On an ordinary pop-up, Escape ends ShowModal with kCloseCancel.
    EXPECT_EQ(popup.ShowModal(), kCloseCancel);
  }
  {
    // Like the scan window: Escape does nothing, the window stays until its work ends.
    CPopUpWnd scan("MessageBox_Confirm.xml", nullptr, 300, 150);
    // An escape code of 0 turns Escape off. Only done() then ends the window; Enter does not end
    // it either.
    scan.setEscapeCode(0);
    WhenModal([](QWidget* w) {
      QTest::keyClick(w, Qt::Key_Escape);
      QTest::keyClick(w, Qt::Key_Enter);
      EXPECT_TRUE(w->isVisible());
      // done() ends the modal loop, and ShowModal returns the code given here.
      static_cast<QDialog*>(w)->done(kCloseOk);
    });
    EXPECT_EQ(scan.ShowModal(), kCloseOk);
  }
}

TEST(PopUpWindow, CentresOnItsOwnerAndSendsWindowInitOnce) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  QWidget owner;
  owner.setGeometry(100, 100, 800, 600);
  owner.show();
  struct Counting : CPopUpWnd {
    using CPopUpWnd::CPopUpWnd;
    int inits = 0;
    // Counts the calls to the window's init hook, so a second show can be told from the first.
    void OnWindowInit() override { ++inits; }
  } popup("MessageBox_Error.xml", &owner, 400, 160);
  WhenModal([&](QWidget* w) {
    // The 400 x 160 pop-up must share its centre with the 800 x 600 owner at 100,100, that is
    // 500,400.
    EXPECT_EQ(w->geometry().center(), owner.geometry().center());
    // Hiding and showing again must not send the init a second time; the count is checked to be 1
    // afterwards.
    w->hide();
    w->show();
    static_cast<QDialog*>(w)->done(1);
  });
  popup.ShowModal();
  EXPECT_EQ(popup.inits, 1);
}

TEST(MessageBox, AskedFromAWorkerThreadIsShownByTheUiThread) {
  ScopedCatalogue catalogue({{"English", kEnglish}});
  QThread* boxThread = nullptr;
  WhenModal([&](QWidget* box) {
    boxThread = box->thread();
    QTest::mouseClick(box->findChild<QAbstractButton*>("cancelbtn"), Qt::LeftButton);
  });
  int result = 0;
  // The worker asks for a Confirm box and blocks until the box is answered. The box itself has to
  // be created on the UI thread.
  std::unique_ptr<QThread> worker(QThread::create([&] { result = ShowMessageBox(MessageBoxKind::Confirm, nullptr, "Stop?"); }));
  worker->start();
  QElapsedTimer timer;
  timer.start();
  while (!worker->isFinished() && timer.elapsed() < 10000) QTest::qWait(10);
  ASSERT_TRUE(worker->wait(1000));
  // Cancel on a Confirm box gives 2, and that value is handed back to the worker.
  EXPECT_EQ(result, 2);
  // The box was created on the application's thread, not on the worker.
  EXPECT_EQ(boxThread, qApp->thread());
}
