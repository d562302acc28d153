#include "app/sources/device_refresh.h"

#include <QSocketNotifier>

namespace selvane::app {

DeviceRefresh::DeviceRefresh(int settleMs, QObject* parent) : QObject(parent) {
  for (QTimer* timer : {&arrival_, &removal_}) {
    timer->setSingleShot(true);
    timer->setInterval(settleMs);
    connect(timer, &QTimer::timeout, this, &DeviceRefresh::Fire);
  }
}

DeviceRefresh::~DeviceRefresh() = default;

void DeviceRefresh::Watch(DeviceMonitor& monitor) {
  monitor_ = &monitor;
  if (!monitor.IsActive()) return;
  notifier_ = std::make_unique<QSocketNotifier>(monitor.fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    for (const DeviceEvent& event : monitor_->Poll(0)) OnDeviceEvent(event);
  });
}

void DeviceRefresh::OnDeviceEvent(const DeviceEvent& event) {
  // A medium change (a card put into or taken out of a reader) can be either.
  if (event.change != DeviceChange::Removed) {
    arrived_ = true;
    arrival_.start();
  }
  if (event.change != DeviceChange::Added) {
    removed_ = true;
    removal_.start();
  }
}

void DeviceRefresh::Fire() {
  // One refresh covers the whole burst: every timer stops, and a removal that
  // happened while an arrival was pending is not lost.
  arrival_.stop();
  removal_.stop();
  const bool removed = std::exchange(removed_, false);
  const bool arrived = std::exchange(arrived_, false);
  if (removed) emit refresh(2);
  if (arrived) emit refresh(1);
}

}  // namespace selvane::app
