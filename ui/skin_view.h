#pragma once
// The controls of one window: its layout built into a host widget, controls
// found by name, Qt signals bridged into notifications for the window's
// handler, per-control timers and language sections applied by control name.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/language_manager.h"
#include "ui/notification.h"
#include "ui/skin.h"

class QAbstractItemView;
class QTimer;

namespace selvane::ui {

// Labels with the property "image" (an image attribute string) get that picture.
void ApplyImages(QWidget* root);

class SkinView : public QObject {
  Q_OBJECT
 public:
  SkinView(QWidget* host, NotificationHandler* handler);

  // Builds the layout into the host (replacing what was there). False when the
  // layout could not be built; the host then stays empty but usable.
  bool Load(const QString& layout, const CustomControlHook& hook = {});
  QWidget* content() const { return content_; }

  // The control of that name, or nullptr when the layout has none.
  template <typename T = QWidget>
  T* Control(const QString& name) const {
    if (!host_) return nullptr;
    if (host_->objectName() == name) return qobject_cast<T*>(host_.data());
    return host_->findChild<T*>(name);
  }

  // Connects a control (and its children) added after loading.
  void Bridge(QWidget* control);
  // Sends "itemselect" (wParam = row) when the view's current item changes,
  // by mouse or keyboard; call after the view has its model.
  void BridgeSelection(QAbstractItemView* view);

  // Every key of the section that names a control sets that control's text.
  void ApplySection(const LanguageSection& section);

  // Starts (or restarts) timer id of a control; it sends "timer" with wParam = id.
  void SetTimer(const QString& control, int id, int milliseconds);
  void KillTimer(const QString& control, int id);

  void Send(const QString& type, const QString& sender, std::intptr_t wParam = 0, std::intptr_t lParam = 0);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BridgeOne(QWidget* control);

  QPointer<QWidget> host_;
  NotificationHandler* handler_;
  QPointer<QWidget> content_;
  QHash<QString, QTimer*> timers_;  // key: control name + "#" + id
};

}  // namespace selvane::ui
