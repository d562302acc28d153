/*
 * Routes a notification through a window's table: rows are tried in order and only the first
 * matching row runs.
 */
#include "ui/notification.h"

namespace selvane::ui {

bool Dispatch(const std::vector<NotificationRoute>& table, const Notification& notification) {
  for (const NotificationRoute& route : table) {
    if (route.type != notification.type) continue;
    if (!route.sender.isEmpty() && route.sender != notification.sender) continue;
    route.action(notification);
    return true;
  }
  return false;
}

}  // namespace selvane::ui
