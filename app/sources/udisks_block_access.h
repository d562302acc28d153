// Reading a drive as a desktop user: the system's disk service (UDisks2, on
// the system D-Bus) opens the drive and hands over a read-only descriptor
// (org.freedesktop.UDisks2.Block.OpenForBackup); polkit asks the user for the
// password. When the service is missing or the user declines, the result says
// so in plain words for the source page, with the command line as the way out.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

#include "platform/file_handle.h"

namespace selvane::app {

struct BlockAccessResult {
  enum class Failure { None, ServiceUnavailable, NotAuthorized, NoSuchDevice, Other };
  FileHandle descriptor;  // open, read-only, when access was granted
  Failure failure = Failure::None;
  QString reason;  // for the user; empty on success
  bool granted() const { return failure == Failure::None && descriptor.IsOpen(); }
};

// Asks for a read-only descriptor of a block device node ("/dev/sdb"). Waits
// for the answer (the user may be typing a password) up to timeoutMs.
BlockAccessResult OpenDeviceForBackup(const QString& devicePath,
                                      const QDBusConnection& bus = QDBusConnection::systemBus(),
                                      int timeoutMs = 5 * 60 * 1000);

// The same without blocking the caller's event loop: `done` runs on the
// caller's thread when the answer arrives.
void OpenDeviceForBackupAsync(const QString& devicePath, std::function<void(BlockAccessResult)> done,
                              const QDBusConnection& bus = QDBusConnection::systemBus(),
                              int timeoutMs = 5 * 60 * 1000);

// The UDisks2 object path of a block device node; empty when the service does
// not know it (failure and reason tell why).
QString FindBlockObject(const QString& devicePath, const QDBusConnection& bus, BlockAccessResult& failure);

}  // namespace selvane::app
