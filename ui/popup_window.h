#pragma once
// The base of every secondary window: a skinned, frameless window, modal over
// its owner and centred on it, with a caption strip that moves it. Close codes:
// 1 OK or finished, 2 cancelled or closed, 3 could not start.
#include <QDialog>
#include <vector>

#include "ui/notification.h"
#include "ui/skin_view.h"

namespace selvane::ui {

class WindowFrame;

inline constexpr int kCloseOk = 1;
inline constexpr int kCloseCancel = 2;
inline constexpr int kCloseFailed = 3;

class CPopUpWnd : public QDialog, public NotificationHandler {
  Q_OBJECT
 public:
  // layoutFile is relative to "xml/" (e.g. "MessageBox_Error.xml").
  CPopUpWnd(const QString& layoutFile, QWidget* owner, int width, int height, int captionHeight = 36);
  ~CPopUpWnd() override;

  // Runs the modal loop and returns the close code.
  int ShowModal();
  // Centres the window on its owner, or on the screen for a window without one.
  void CentreOnOwner();

  // What Escape does: close with this code, or nothing (std::nullopt-like: 0).
  void setEscapeCode(int code) { escapeCode_ = code; }
  int escapeCode() const { return escapeCode_; }

  // For every key of the language section that names a control, the control's text.
  void ApplyLanguageSection(const QString& section);

  SkinView& view() { return view_; }
  template <typename T = QWidget>
  T* Control(const QString& name) const {
    return view_.Control<T>(name);
  }

  void Notify(const Notification& notification) override;

 public slots:
  void reject() override;  // closing from the window manager gives 2

 protected:
  // Called once on "windowinit", when the window is first shown.
  virtual void OnWindowInit() {}
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SkinView view_;
  WindowFrame* frame_;
  int escapeCode_ = kCloseCancel;
  bool initialised_ = false;
};

}  // namespace selvane::ui
