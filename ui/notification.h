#pragma once
// A notification from a control to the window that owns it: what happened
// ("click", "selectchanged", ...), which control (its object name) and two
// values whose meaning depends on the type.
#include <QString>
#include <cstdint>

namespace selvane::ui {

struct Notification {
  QString type;
  QString sender;
  std::intptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

}  // namespace selvane::ui
