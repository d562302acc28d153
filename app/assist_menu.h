#pragma once
// The assist menu of the main window ("menu_assist.xml"): the user's guide,
// its questions and reporting sections, the about box, the language sub-menu
// (current language marked) and the end of the program.
#include <QObject>
#include <QUrl>

#include "ui/menu_window.h"
#include "ui/notification.h"

namespace selvane::app {

class AssistMenu : public QObject, public ui::NotificationHandler {
  Q_OBJECT
 public:
  explicit AssistMenu(QWidget* owner);
  ~AssistMenu() override;

  ui::CMenuWindow* menu() const { return menu_; }
  void Open(QPoint screenPoint);
  void Notify(const ui::Notification& notification) override;

  // The user's guide installed with the program (or in the source tree of a
  // build), with a section anchor; an empty URL when it cannot be found.
  static QUrl GuidePage(const QString& section);

 signals:
  void languageChanged();

 private:
  void OpenGuide(const QString& section);
  void ShowAbout();

  QWidget* owner_;
  ui::CMenuWindow* menu_;
};

}  // namespace selvane::app
