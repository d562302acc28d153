/*
 * Builds one window's layout into its host widget and turns the Qt signals of its controls into
 * Notification values for the window's handler, each carrying a type, the sender's object name and
 * up to two integers. Load replaces the content, lays it out edge to edge, bridges every control
 * and applies skin images. A "selvaneBridged" property on each bridged widget lets Bridge run
 * again over a subtree without connecting anything twice. Item views send "itemselect" only after
 * BridgeSelection, once they have a model. Timers live in a hash keyed by control name and id, and
 * every notification goes through Send.
 */
#include "ui/skin_view.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/control_text.h"
#include "ui/markup.h"

namespace selvane::ui {

SkinView::SkinView(QWidget* host, NotificationHandler* handler) : QObject(host), host_(host), handler_(handler) {}

bool SkinView::Load(const QString& layout, const CustomControlHook& hook) {
  // content_ is a QPointer, so content already destroyed elsewhere reads as null here; deleting
  // before building means a failed load leaves the host empty.
  delete content_;
  content_ = LoadLayout(layout, host_, hook);
  if (!content_) return false;
  // A host that already has a layout keeps it, so a second Load adds the new content to the same
  // box the old content left.
  auto* box = host_->layout() ? host_->layout() : new QVBoxLayout(host_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->addWidget(content_);
  Bridge(content_);
  ApplyImages(content_);
  return true;
}

// Only descendants of root are visited, not root itself.
void ApplyImages(QWidget* root) {
  // Labels and buttons with an "image" attribute string show that part of a skin image.
  for (QWidget* control : root->findChildren<QWidget*>()) {
    const QString attributes = control->property("image").toString();
    if (attributes.isEmpty()) continue;
    const ImageAttributes image = ParseImageAttributes(attributes);
    QPixmap pixmap = SkinImage(image.file);
    if (pixmap.isNull()) continue;
    // A null source rectangle means the whole image is used.
    if (!image.source.isNull()) pixmap = pixmap.copy(image.source);
    // Widgets with an "image" property that are neither labels nor buttons get nothing.
    if (auto* label = qobject_cast<QLabel*>(control))
      label->setPixmap(pixmap);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
      button->setIcon(QIcon(pixmap));
  }
}

void SkinView::Bridge(QWidget* control) {
  BridgeOne(control);
  for (QWidget* child : control->findChildren<QWidget*>()) BridgeOne(child);
}

void SkinView::BridgeOne(QWidget* control) {
  // Without this mark, bridging a subtree twice would send every click twice.
  if (control->property("selvaneBridged").toBool()) return;
  control->setProperty("selvaneBridged", true);
  const QString name = control->objectName();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    connect(button, &QAbstractButton::clicked, this, [this, name] { Send(notify::kClick, name); });
    // A checkable button sends both "click" and a selection change with wParam 1 when checked, 0
    // when not.
    if (button->isCheckable())
      connect(button, &QAbstractButton::toggled, this,
              [this, name](bool on) { Send(notify::kSelectChanged, name, on ? 1 : 0); });
    button->installEventFilter(this);  // onhot / offhot
  } else if (auto* tabs = qobject_cast<QTabBar*>(control)) {
    connect(tabs, &QTabBar::currentChanged, this, [this, name](int index) { Send(notify::kSelectChanged, name, index); });
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    // Only the label's name is sent; the activated link text is dropped.
    connect(label, &QLabel::linkActivated, this, [this, name] { Send(notify::kLink, name); });
  } else if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
    // "itemselect" needs the view's model: BridgeSelection connects it once the model is set.
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this, name](const QModelIndex& index) { Send(notify::kListItemDbClick, name, index.row()); });
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
      // index.row() is the row within its parent, so items under different parents can send the
      // same wParam; lParam is 1 for expanded, 0 for collapsed.
      connect(tree, &QTreeView::expanded, this, [this, name](const QModelIndex& index) { Send(notify::kItemExpand, name, index.row(), 1); });
      connect(tree, &QTreeView::collapsed, this, [this, name](const QModelIndex& index) { Send(notify::kItemExpand, name, index.row(), 0); });
      connect(tree->header(), &QHeaderView::sectionClicked, this, [this, name](int column) { Send(notify::kHeaderClick, name, column); });
    }
  }
}

void SkinView::BridgeSelection(QAbstractItemView* view) {
  // With no selection model yet nothing is connected, so the view sends no "itemselect".
  if (!view || !view->selectionModel()) return;
  const QString name = view->objectName();
  connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this, name](const QModelIndex& index) { Send(notify::kItemSelect, name, index.row()); });
}

bool SkinView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) Send(notify::kOnHot, watched->objectName());
  if (event->type() == QEvent::Leave) Send(notify::kOffHot, watched->objectName());
  // Returning false lets the button still receive Enter and Leave for its own hover painting.
  return false;
}

void SkinView::ApplySection(const LanguageSection& section) {
  for (auto it = section.begin(); it != section.end(); ++it) {
    // Keys that name no control are skipped; Control also matches the host's own name.
    if (QWidget* control = Control(it.key())) SetControlText(control, it.value());
  }
}

void SkinView::SetTimer(const QString& control, int id, int milliseconds) {
  // For control "Scan" and id 2 the key is "Scan#2"; the reference below inserts a null entry for
  // a new key, which is then filled.
  const QString key = control + QLatin1Char('#') + QString::number(id);
  QTimer*& timer = timers_[key];
  if (!timer) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, control, id] { Send(notify::kTimer, control, id); });
  }
  // Starting a running QTimer restarts it with the new interval.
  timer->start(milliseconds);
}

void SkinView::KillTimer(const QString& control, int id) {
  // An unknown control and id finds nothing and does nothing.
  if (QTimer* timer = timers_.take(control + QLatin1Char('#') + QString::number(id))) {
    timer->stop();
    // Send calls the handler directly from the timeout, so the handler may kill this very timer;
    // deleteLater defers the destruction to the event loop.
    timer->deleteLater();
  }
}

void SkinView::Send(const QString& type, const QString& sender, std::intptr_t wParam, std::intptr_t lParam) {
  // Without a handler every notification is dropped.
  if (handler_) handler_->Notify(Notification{type, sender, wParam, lParam});
}

}  // namespace selvane::ui
