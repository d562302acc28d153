#pragma once
// Helpers of the GUI tests: a language catalogue in a temporary folder, and
// answering a modal window from a timer.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include "ui/language_manager.h"

namespace selvane::test {

// Installs a catalogue whose files are the given texts; the previous one comes back at destruction.
class ScopedCatalogue {
 public:
  explicit ScopedCatalogue(const QMap<QString, QByteArray>& languages, const QByteArray& config = {}) {
    for (auto it = languages.begin(); it != languages.end(); ++it) Write("data/Languages/" + it.key() + ".ini", it.value());
    QByteArray list = config;
    if (list.isEmpty()) {
      list = "[DefaultLanguage]\nDefault=English\n[Languages]\n";
      for (auto it = languages.begin(); it != languages.end(); ++it) list += it.key().toUtf8() + "=" + it.key().toUtf8() + "\n";
    }
    Write("data/config.ini", list);
    ui::LanguageManager::Install(std::make_unique<ui::LanguageManager>(
        ui::LanguageFolders{dir_.path() + "/data", dir_.path() + "/user/config.ini"}));
  }
  ~ScopedCatalogue() { ui::LanguageManager::Install(nullptr); }
  QString userConfig() const { return dir_.path() + "/user/config.ini"; }

 private:
  void Write(const QString& relative, const QByteArray& bytes) {
    const QString path = dir_.path() + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
  }
  QTemporaryDir dir_;
};

// Runs action once on the first visible active modal widget that `matches`
// accepts (polling every 10 ms for at most timeoutMs; then timedOut runs, if given).
inline void WhenModalMatches(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action,
                             int timeoutMs, std::function<void()> timedOut = {}) {
  auto* timer = new QTimer(qApp);
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    *waited += 10;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible() && matches(modal)) {
      timer->stop();
      timer->deleteLater();
      action(modal);
    } else if (*waited > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      if (timedOut) timedOut();
    }
  });
  timer->start(10);
}

// Runs action on the active modal widget as soon as one is open (polling), once.
inline void WhenModal(std::function<void(QWidget*)> action, int timeoutMs = 5000) {
  WhenModalMatches([](QWidget*) { return true; }, std::move(action), timeoutMs);
}

}  // namespace selvane::test
