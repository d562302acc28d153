/*
 * Implements the skinned modal window base. The constructor loads the layout into its view and
 * adds a caption frame, and the first show sends "windowinit", which reaches OnWindowInit through
 * Notify. Clicks on the standard buttons, Escape and closing by the window manager end the modal
 * loop with a close code.
 */
#include "ui/popup_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include "ui/language_manager.h"
#include "ui/window_frame.h"

namespace selvane::ui {

CPopUpWnd::CPopUpWnd(const QString& layoutFile, QWidget* owner, int width, int height, int captionHeight)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), view_(this, this), frame_(new WindowFrame(this, captionHeight, 0)) {
  setModal(true);
  setObjectName(QStringLiteral("UIPopUpWnd"));
  view_.Load(QStringLiteral("xml/") + layoutFile);
  resize(width, height);
}

CPopUpWnd::~CPopUpWnd() = default;

int CPopUpWnd::ShowModal() {
  CentreOnOwner();
  return exec();
}

void CPopUpWnd::CentreOnOwner() {
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  const QRect area = owner ? owner->geometry()
                           : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect());
  // area.center() minus the window's own local centre is the top-left that makes both centres
  // meet; with neither an owner nor a screen the window stays where it is.
  if (area.isValid()) move(area.center() - rect().center());
}

void CPopUpWnd::ApplyLanguageSection(const QString& section) {
  view_.ApplySection(LanguageManager::Instance().Section(section));
}

void CPopUpWnd::Notify(const Notification& notification) {
  if (notification.type == notify::kWindowInit) {
    OnWindowInit();
  } else if (notification.type == notify::kClick) {
    if (notification.sender == QLatin1String("closebtn") || notification.sender == QLatin1String("cancelbtn"))
      done(kCloseCancel);
    else if (notification.sender == QLatin1String("okbtn"))
      done(kCloseOk);
  }
}

// QDialog's own reject would end the loop with 0; here it gives 2, like the cancel button.
void CPopUpWnd::reject() { done(kCloseCancel); }

void CPopUpWnd::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show sends "windowinit", so hiding and showing again does not rerun
  // OnWindowInit.
  if (!initialised_) {
    initialised_ = true;
    view_.Send(notify::kWindowInit, objectName());
  }
}

void CPopUpWnd::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Escape is always accepted, so with code 0 it does nothing instead of reaching QDialog,
      // which would reject the window.
      if (escapeCode_ != 0) done(escapeCode_);
      event->accept();
      return;
    // Accepting Enter keeps QDialog's default-button handling from running.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();  // recognised; a window never closes on Enter
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace selvane::ui
