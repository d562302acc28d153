/*
 * Builds a QMenu from a skin's XML menu layout and reports each triggered item to a notification
 * handler. The constructor reads the layout's start elements in one pass. Connect ties every leaf
 * action, including the ones AddSubEntry adds later, to the same reporting lambda. Item and
 * SubMenu find controls again by the object names the layout gave them.
 */
#include "ui/menu_window.h"

#include <QFile>
#include <QXmlStreamReader>
#include <cstdio>

#include "ui/skin.h"

namespace selvane::ui {

CMenuWindow::CMenuWindow(const QString& layout, NotificationHandler* handler, QWidget* parent)
    : QMenu(parent), handler_(handler) {
  QFile file(SkinPath(layout));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "selvane-gui: the menu layout %s is missing\n", qUtf8Printable(layout));
    return;
  }
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    // Only start elements matter and nesting is not followed: each MenuElement and Separator is
    // added to this menu in document order.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const auto attributes = xml.attributes();
    const QString name = attributes.value(QLatin1String("name")).toString();
    if (xml.name() == QLatin1String("Menu")) {
      menuName_ = name;
      setObjectName(name);
    } else if (xml.name() == QLatin1String("Separator")) {
      addSeparator();
    } else if (xml.name() == QLatin1String("MenuElement")) {
      const QString text = attributes.value(QLatin1String("text")).toString();
      if (attributes.value(QLatin1String("submenu")) == QLatin1String("true")) {
        QMenu* sub = addMenu(text);
        sub->setObjectName(name);
        // The name goes on both the sub-menu and its action, so SubMenu and Item each find it and
        // ApplySection can retitle it.
        sub->menuAction()->setObjectName(name);
      } else {
        QAction* action = addAction(text);
        action->setObjectName(name);
        Connect(action);
      }
    }
  }
  // Items read before a parse error stay in the menu.
  if (xml.hasError())
    std::fprintf(stderr, "selvane-gui: the menu layout %s is broken: %s\n", qUtf8Printable(layout),
                 qUtf8Printable(xml.errorString()));
}

void CMenuWindow::Connect(QAction* action) {
  connect(action, &QAction::triggered, this, [this, action] {
    const QMenu* menu = qobject_cast<QMenu*>(action->parent());
    // The position is looked up when the item is triggered, in the menu that is the action's
    // parent, and separators count too.
    const qsizetype position = menu ? menu->actions().indexOf(action) : -1;
    if (handler_) handler_->Notify(Notification{kItemClick, action->objectName(), position, 0});
  });
}

QAction* CMenuWindow::Item(const QString& name) const {
  // findChild searches recursively, so entries added to sub-menus are found as well.
  return findChild<QAction*>(name);
}

QMenu* CMenuWindow::SubMenu(const QString& name) const { return findChild<QMenu*>(name); }

QAction* CMenuWindow::AddSubEntry(const QString& subMenu, const QString& name, const QString& text) {
  QMenu* sub = SubMenu(subMenu);
  if (!sub) return nullptr;
  QAction* action = sub->addAction(text);
  action->setObjectName(name);
  Connect(action);
  return action;
}

void CMenuWindow::ApplySection(const QMap<QString, QString>& section) {
  for (auto it = section.begin(); it != section.end(); ++it) {
    if (QMenu* sub = SubMenu(it.key())) sub->setTitle(it.value());
    // Only this menu's own actions are renamed here; the entries of sub-menus keep their texts.
    for (QAction* action : actions())
      if (action->objectName() == it.key()) action->setText(it.value());
  }
}

void CMenuWindow::Open(QPoint screenPoint) { popup(screenPoint); }

}  // namespace selvane::ui
