#pragma once
// Skinned message boxes: five kinds, each with its layout and title key;
// the result is 1 for "okbtn" (and Escape), 2 for "closebtn" or "cancelbtn".
#include <QString>

#include "ui/popup_window.h"

class QWidget;

namespace selvane::ui {

enum class MessageBoxKind { Error = 0, Confirm = 1, Information = 2, Warning = 3, Question = 4 };

class CMessageBox : public CPopUpWnd {
  Q_OBJECT
 public:
  // A kind outside the five is shown as Error.
  CMessageBox(int kind, QWidget* owner, const QString& text);

  static QString LayoutOf(int kind);
  static QString TitleKeyOf(int kind);

 protected:
  void OnWindowInit() override;

 private:
  int kind_;
  QString text_;
};

// Shows the box modally over owner (or none) and returns 1 or 2. From a worker
// thread the box is shown by the UI thread while the caller waits for the answer.
int ShowMessageBox(MessageBoxKind kind, QWidget* owner, const QString& text);
int ShowMessageBox(int kind, QWidget* owner, const QString& text);

}  // namespace selvane::ui
