#pragma once
// Helpers of the progress window tests: the real English texts, a scan log
// folder of the test's own, and answering a modal window of a given name.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "results/scan_history.h"
#include "support/test_support.h"
#include "window_test_support.h"

namespace selvane::test {

inline QByteArray EnglishTexts() {
  QFile file(QStringLiteral(SELVANE_SOURCE_DIR "/skin/Languages/English.ini"));
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// Scan logs and the scan history of the test go to a folder of their own.
class ScopedScanData {
 public:
  ScopedScanData() {
    ::setenv("SELVANE_DATA_DIR", dir_.path().c_str(), 1);
    CScanHistory::ResetForTests();
  }
  ~ScopedScanData() {
    ::unsetenv("SELVANE_DATA_DIR");
    CScanHistory::ResetForTests();
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// Runs action once on the first visible modal window whose object name is
// `name` (polling every 10 ms for at most timeoutMs).
inline void WhenModalNamed(const QString& name, std::function<void(QWidget*)> action, int timeoutMs = 20000) {
  WhenModalMatches([name](QWidget* modal) { return modal->objectName() == name; }, std::move(action), timeoutMs);
}

// Clicks the named button of a window.
inline void Click(QWidget* window, const char* button) {
  if (auto* control = window->findChild<QAbstractButton*>(button)) control->click();
}

// Answers modal windows one after the other: each step waits for a visible
// modal widget whose object name is `name` or that inherits the class `name`
// ("QFileDialog"), acts on it, and hands over to the next step. The returned
// counter tells how many steps ran.
struct ModalStep {
  QString name;
  std::function<void(QWidget*)> action;
};
inline std::shared_ptr<int> AnswerInOrder(std::vector<ModalStep> steps, int timeoutMs = 120000) {
  auto done = std::make_shared<int>(0);
  auto* timer = new QTimer(qApp);
  auto waited = std::make_shared<int>(0);
  auto last = std::make_shared<QPointer<QWidget>>();
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    *waited += 10;
    if (size_t(*done) >= steps.size() || *waited > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || (*last == modal)) return;
    const ModalStep& step = steps[size_t(*done)];
    if (modal->objectName() != step.name && !modal->inherits(step.name.toLatin1().constData())) return;
    *last = modal;
    ++*done;
    step.action(modal);
  });
  timer->start(10);
  return done;
}

// When the modal window `name` opens: waits until its "FinishBtn" shows (the
// work has ended), runs atEnd on it, then clicks "FinishBtn".
inline void FinishWhenDone(const QString& name, std::function<void(QWidget*)> atEnd = {}) {
  WhenModalNamed(name, [atEnd](QWidget* shown) {
    auto* poll = new QTimer(shown);
    QObject::connect(poll, &QTimer::timeout, shown, [shown, poll, atEnd] {
      auto* finish = shown->findChild<QWidget*>("FinishBtn");
      if (!finish || !finish->isVisible()) return;
      poll->stop();
      if (atEnd) atEnd(shown);
      Click(shown, "FinishBtn");
    });
    poll->start(20);
  });
}

// Answers the folder chooser with `folder` once it is the active modal widget.
// The typed path is what the dialog returns: selecting the folder in the view
// races with the dialog's background listing and may give its parent.
inline void ChooseFolderWhenAsked(const QString& folder) {
  WhenModal([folder](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(folder);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(folder);
    QMetaObject::invokeMethod(dialog, "accept");
  });
}

// A sparse file of zeros: a source that takes a deep scan a while.
inline std::string SparseImage(const TempDir& dir, const std::string& name, uint64_t bytes) {
  const std::string path = dir / name;
  QFile file(QString::fromStdString(path));
  file.open(QIODevice::WriteOnly);
  file.resize(static_cast<qint64>(bytes));
  return path;
}

}  // namespace selvane::test
