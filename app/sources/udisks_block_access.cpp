/*
 * Gets a read-only descriptor of a block device from UDisks2 over D-Bus. FindBlockObject turns the
 * device node into a UDisks2 object path through the manager's ResolveDevice. On services without
 * that method it falls back to an escaped-name guess, which is checked against the object's Device
 * property. OpenDeviceForBackup and its async twin then call Block.OpenForBackup with interactive
 * authorization. TakeDescriptor keeps its own copy of the returned descriptor and rejects one that
 * is not read-only. Every failure goes through Fail, which sets the kind and a message for the
 * user.
 */
#include "app/sources/udisks_block_access.h"

#include <fcntl.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFileInfo>

#include "ui/language_manager.h"

namespace selvane::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManager = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

using ui::Message;

// The plain reason, and the way out through the command line where one helps.
void Fail(BlockAccessResult& result, BlockAccessResult::Failure failure, const QString& reason,
          const QString& devicePath = {}) {
  // Closes a descriptor that is already held, so a failed result never carries an open one.
  // TakeDescriptor relies on this after it stores a writable descriptor.
  result.descriptor.Close();
  result.failure = failure;
  // The command-line hint is added only when a device path is given. The NoSuchDevice messages
  // leave it out.
  result.reason = devicePath.isEmpty() ? reason : reason + QLatin1Char(' ') + Message("MSG0524", {devicePath});
}

void FailServiceUnavailable(BlockAccessResult& result, const QString& devicePath) {
  Fail(result, BlockAccessResult::Failure::ServiceUnavailable, Message("MSG0520", {devicePath}), devicePath);
}

// Sorts a D-Bus error into what the user is told.
void FailFromError(BlockAccessResult& result, const QDBusError& error, const QString& devicePath) {
  const QString name = error.name();
  using F = BlockAccessResult::Failure;
  // An invalid error, or one of these bus errors, means no disk service could be reached.
  if (!error.isValid() || name.startsWith(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) ||
      name.startsWith(QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) ||
      name.startsWith(QLatin1String("org.freedesktop.DBus.Error.NoServer")) ||
      name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Disconnected")) ||
      name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn"))) {
    FailServiceUnavailable(result, devicePath);
  } else if (name.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized"))) {
    Fail(result, F::NotAuthorized, Message("MSG0521", {devicePath}), devicePath);
  } else if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
             name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
    Fail(result, F::NoSuchDevice, Message("MSG0522", {devicePath}));
  } else {
    // Any other error passes on the service's own message.
    Fail(result, F::Other, Message("MSG0523", {devicePath, error.message()}), devicePath);
  }
}

QString DeviceOfObject(const QString& objectPath, const QDBusConnection& bus) {
  QDBusMessage get = QDBusMessage::createMethodCall(kService, objectPath, kProperties, QStringLiteral("Get"));
  get << kBlock << QStringLiteral("Device");
  // Blocks for up to 10 s. Any error or empty reply gives an empty string, which fails the
  // comparison in FindBlockObject.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
  // The property may arrive as a QDBusArgument still to be demarshalled, or already as a byte
  // array.
  QByteArray bytes = value.canConvert<QDBusArgument>() ? qdbus_cast<QByteArray>(value.value<QDBusArgument>())
                                                       : value.toByteArray();
  // The device path comes NUL-terminated, and the terminator would spoil the comparison with the
  // canonical path.
  if (bytes.endsWith('\0')) bytes.chop(1);
  return QString::fromLocal8Bit(bytes);
}

// Escapes a device name as UDisks2 does in object paths: characters other
// than letters, digits and "_" become "_" and two hex digits.
QString EscapedObjectName(const QString& name) {
  QString out;
  for (QChar c : name) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out += c;
    else out += QStringLiteral("_%1").arg(c.unicode() & 0xFF, 2, 16, QLatin1Char('0'));
  }
  return out;
}

QDBusMessage OpenForBackupCall(const QString& objectPath) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, objectPath, kBlock, QStringLiteral("OpenForBackup"));
  // The only argument is an empty options map.
  call << QVariantMap{};
  call.setInteractiveAuthorizationAllowed(true);  // polkit may ask for the password
  return call;
}

void TakeDescriptor(const QDBusMessage& reply, const QString& devicePath, BlockAccessResult& result) {
  if (reply.type() != QDBusMessage::ReplyMessage) {
    // An error reply is sorted by FailFromError.
    FailFromError(result, QDBusError(reply), devicePath);
    return;
  }
  const QDBusUnixFileDescriptor fd =
      reply.arguments().isEmpty() ? QDBusUnixFileDescriptor() : reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
  // The QDBusUnixFileDescriptor owns its descriptor, so a close-on-exec duplicate is made for the
  // FileHandle to own.
  const int own = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
  if (own < 0) {
    Fail(result, BlockAccessResult::Failure::Other, Message("MSG0525", {devicePath}));
    return;
  }
  // Stored before the mode check, so a Fail below also closes it.
  result.descriptor = FileHandle(own, devicePath.toStdString());
  // A source is read-only: a descriptor that could write is not used.
  const int flags = ::fcntl(own, F_GETFL);
  // O_ACCMODE isolates the access mode. Write-only, read-write and an F_GETFL error are all
  // refused.
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY)
    Fail(result, BlockAccessResult::Failure::Other, Message("MSG0525", {devicePath}));
}

}  // namespace

QString FindBlockObject(const QString& devicePath, const QDBusConnection& bus, BlockAccessResult& result) {
  if (!bus.isConnected()) {  // no system bus at all
    FailServiceUnavailable(result, devicePath);
    return {};
  }
  // The canonical path resolves symlinks to the device node. It is empty when the path does not
  // exist, and then the path is used as given.
  const QString canonical = QFileInfo(devicePath).canonicalFilePath().isEmpty()
                                ? devicePath
                                : QFileInfo(devicePath).canonicalFilePath();
  QDBusMessage resolve = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("ResolveDevice"));
  resolve << QVariantMap{{QStringLiteral("path"), canonical}} << QVariantMap{};
  // Blocks for up to 30 s.
  const QDBusMessage reply = bus.call(resolve, QDBus::Block, 30000);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    // An empty list falls through to the guess with no failure set.
    if (!objects.isEmpty()) return objects.first().path();
  } else if (reply.type() == QDBusMessage::ErrorMessage &&
             reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
    FailFromError(result, QDBusError(reply), devicePath);
    // A NoSuchDevice answer still lets the guess try. Every other failure ends the search here.
    if (result.failure != BlockAccessResult::Failure::NoSuchDevice) return {};
  }
  // Services older than ResolveDevice: the object named after the device, if it is that device.
  const QString guess =
      QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + EscapedObjectName(QFileInfo(canonical).fileName());
  if (DeviceOfObject(guess, bus) == canonical) {
    // A matching guess clears a NoSuchDevice left by ResolveDevice.
    result.failure = BlockAccessResult::Failure::None;
    result.reason.clear();
    return guess;
  }
  // An earlier failure is kept. Only the empty-list and unknown-method cases get NoSuchDevice
  // here.
  if (result.failure == BlockAccessResult::Failure::None)
    Fail(result, BlockAccessResult::Failure::NoSuchDevice, Message("MSG0522", {devicePath}));
  return {};
}

BlockAccessResult OpenDeviceForBackup(const QString& devicePath, const QDBusConnection& bus, int timeoutMs) {
  BlockAccessResult result;
  const QString object = FindBlockObject(devicePath, bus, result);
  if (object.isEmpty()) return result;
  // The calling thread blocks up to timeoutMs while the user answers polkit.
  TakeDescriptor(bus.call(OpenForBackupCall(object), QDBus::Block, timeoutMs), devicePath, result);
  return result;
}

void OpenDeviceForBackupAsync(const QString& devicePath, std::function<void(BlockAccessResult)> done,
                              const QDBusConnection& bus, int timeoutMs) {
  BlockAccessResult result;
  // FindBlockObject still blocks for up to 40 s. Only the OpenForBackup call is waited for
  // asynchronously.
  const QString object = FindBlockObject(devicePath, bus, result);
  if (object.isEmpty()) {
    // On failure, done runs before this function returns, so a caller must accept an answer that
    // arrives at once.
    done(std::move(result));
    return;
  }
  // The watcher has no parent and deletes itself once the reply arrives.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(OpenForBackupCall(object), timeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [devicePath, done = std::move(done)](QDBusPendingCallWatcher* self) {
                     BlockAccessResult answer;
                     TakeDescriptor(self->reply(), devicePath, answer);
                     // Deletion is deferred to the event loop, so self stays valid while done
                     // runs.
                     self->deleteLater();
                     done(std::move(answer));
                   });
}

}  // namespace selvane::app
