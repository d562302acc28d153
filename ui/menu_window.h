#pragma once
// A pop-up menu built from a menu layout of the skin:
//   <Menu name="menu_assist">
//     <MenuElement name="item_help" text="Help"/>
//     <MenuElement name="item_language" text="Language" submenu="true"/>
//     <Separator/>
//   </Menu>
// Items are QActions named by the layout's item names; a triggered item sends
// "itemclick" with the item's name as sender to the handler (wParam is the
// item's position in its menu). A sub-menu's entries are added by the owner.
#include <QMenu>
#include <QString>

#include "ui/notification.h"

namespace selvane::ui {

inline const QString kItemClick = QStringLiteral("itemclick");

class CMenuWindow : public QMenu {
  Q_OBJECT
 public:
  // A missing or broken layout gives an empty menu and one line on stderr.
  CMenuWindow(const QString& layout, NotificationHandler* handler, QWidget* parent = nullptr);

  QString menuName() const { return menuName_; }
  // The item (or sub-menu entry) of that name, or nullptr.
  QAction* Item(const QString& name) const;
  // The sub-menu of an item declared with submenu="true", or nullptr.
  QMenu* SubMenu(const QString& name) const;
  // Adds an entry to a sub-menu; it sends "itemclick" like every item.
  QAction* AddSubEntry(const QString& subMenu, const QString& name, const QString& text);

  // The item texts of a language section, by item name.
  void ApplySection(const QMap<QString, QString>& section);

  // Opens the menu at a screen point, kept inside the screen's work area.
  void Open(QPoint screenPoint);

 private:
  void Connect(QAction* action);

  NotificationHandler* handler_;
  QString menuName_;
};

}  // namespace selvane::ui
