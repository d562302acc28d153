#pragma once
// A notification from a control to the window that owns it: what happened
// ("click", "selectchanged", ...), which control (its object name) and two
// values whose meaning depends on the type.
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace selvane::ui {

struct Notification {
  QString type;
  QString sender;
  std::intptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// The notification types the toolkit sends.
namespace notify {
inline const QString kClick = QStringLiteral("click");
inline const QString kSelectChanged = QStringLiteral("selectchanged");
inline const QString kItemSelect = QStringLiteral("itemselect");
inline const QString kItemExpand = QStringLiteral("itemexpand");
inline const QString kCheckBoxSelectChanged = QStringLiteral("checkboxselectchanged");
inline const QString kListCheckClick = QStringLiteral("list_check_click");
inline const QString kListItemDbClick = QStringLiteral("list_item_dbclick");
inline const QString kHeaderClick = QStringLiteral("headerclick");
inline const QString kOnHot = QStringLiteral("onhot");
inline const QString kOffHot = QStringLiteral("offhot");
inline const QString kTimer = QStringLiteral("timer");
inline const QString kWindowInit = QStringLiteral("windowinit");
inline const QString kUpdatePage = QStringLiteral("updatepage");
inline const QString kLink = QStringLiteral("link");
}  // namespace notify

// Implemented by every window that owns controls.
class NotificationHandler {
 public:
  virtual void Notify(const Notification& notification) = 0;

 protected:
  ~NotificationHandler() = default;
};

// One row of a window's notification table: a type, a sender name (empty for
// any sender) and what to do.
struct NotificationRoute {
  QString type;
  QString sender;
  std::function<void(const Notification&)> action;
};

// Runs the first row that matches; false when none does.
bool Dispatch(const std::vector<NotificationRoute>& table, const Notification& notification);

}  // namespace selvane::ui
