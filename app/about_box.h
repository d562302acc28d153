#pragma once
// The about box: product, version, licence and the libraries the program uses.
#include "ui/popup_window.h"

namespace selvane::app {

class AboutBox : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* owner);

 protected:
  void OnWindowInit() override;
};

}  // namespace selvane::app
