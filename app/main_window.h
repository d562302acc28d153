#pragma once
// The program's only top-level window: frameless and skinned ("xml/skin.xml"),
// 1000 x 650 at least, a 90-pixel caption strip that moves it, a 4-pixel sizing
// border, the window buttons, the assist menu, and a soft shadow where the
// desktop composites windows. The pages of "TabPage" are filled by the windows
// built on it.
#include <QImage>
#include <QWidget>
#include <vector>

#include "ui/notification.h"
#include "ui/skin_view.h"

namespace selvane::ui {
class WindowFrame;
}

namespace selvane::app {

class AssistMenu;

class CMainWnd : public QWidget, public ui::NotificationHandler {
  Q_OBJECT
 public:
  // withShadow: draw the shadow in a transparent margin (only where the desktop composites).
  explicit CMainWnd(bool withShadow);
  ~CMainWnd() override;

  template <typename T = QWidget>
  T* Control(const QString& name) const {
    return view_.Control<T>(name);
  }
  ui::SkinView& view() { return view_; }

  void Notify(const ui::Notification& notification) override;

  // Applies the texts of the current language ("MainWnd", the product name).
  void ApplyTexts();
  // Shows, restores and raises the window (a second start asks for it).
  void Raise();

  bool hasShadow() const { return shadow_; }
  int shadowMargin() const;
  // The assist menu of the last click on "BtnAssist" (tests drive it).
  AssistMenu* assistMenu() const { return assist_; }

 signals:
  void languageChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpenAssistMenu();
  void UpdateWindowButtons();
  void PutWindowButtonsLastInTabOrder();

  ui::SkinView view_;
  ui::WindowFrame* frame_;
  std::vector<ui::NotificationRoute> routes_;
  bool shadow_;
  QImage shadowImage_;
  bool initialised_ = false;
  AssistMenu* assist_ = nullptr;
  QWidget* firstFocus_ = nullptr;
};

}  // namespace selvane::app
