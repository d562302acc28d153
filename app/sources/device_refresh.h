// Waits for a burst of device reports to settle before the disk list is built
// again: each arrival or removal (re)starts a single-shot timer of its kind,
// and when a timer runs out one refresh follows for everything that happened.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/device_monitor.h"

class QSocketNotifier;

namespace selvane::app {

class DeviceRefresh : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSettleMs = 5000;

  explicit DeviceRefresh(int settleMs = kSettleMs, QObject* parent = nullptr);
  ~DeviceRefresh() override;

  // Reads the monitor's reports as they arrive (the monitor must outlive this object).
  void Watch(DeviceMonitor& monitor);
  // One report of the monitor.
  void OnDeviceEvent(const DeviceEvent& event);

  bool pending() const { return arrival_.isActive() || removal_.isActive(); }

 signals:
  // FillDiskList(mode): 2 for drives that went away, 1 for drives that arrived.
  // When both happened in one burst, removal comes first.
  void refresh(int mode);

 private:
  void Fire();

  QTimer arrival_;
  QTimer removal_;
  bool arrived_ = false;
  bool removed_ = false;
  DeviceMonitor* monitor_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace selvane::app
