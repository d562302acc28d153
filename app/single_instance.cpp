/*
 * Keeps one running copy per user with a lock file and a local socket in the same folder. The
 * constructor only picks the two paths, and Acquire does the work. The copy that wins the lock
 * listens on the socket and answers each "raise" line by emitting raiseRequested and replying
 * "raised". A losing copy sends "raise" and reports RaisedOther only on that exact reply.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <unistd.h>

namespace selvane::app {
namespace {
// Each connect, write and read wait of a later start gets this long on its own.
constexpr int kAnswerMilliseconds = 3000;
// Both messages end in a newline because each side reads whole lines with canReadLine and
// readLine.
const QByteArray kRaise = "raise\n";
const QByteArray kRaised = "raised\n";
}  // namespace

SingleInstance::SingleInstance(const QString& folder) {
  QString base = folder;
  if (base.isEmpty()) base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir(base).exists())
    base = QDir::tempPath() + QStringLiteral("/selvane-gui-") + QString::number(getuid());
  QDir().mkpath(base);
  lockPath_ = base + QStringLiteral("/selvane-gui.lock");
  socketPath_ = base + QStringLiteral("/selvane-gui.socket");
}

SingleInstance::~SingleInstance() {
  server_.close();
}

SingleInstance::Outcome SingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(lockPath_);
  lock_->setStaleLockTime(0);  // stale only when its process is gone, never by age
  if (lock_->tryLock(0)) {
    // The lock is held here, so any socket file at this path has no listener.
    QLocalServer::removeServer(socketPath_);  // left behind by a copy that crashed
    // Only the same user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(socketPath_);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
          // A partial line waits for more data on the next readyRead.
          if (!socket->canReadLine()) return;
          if (socket->readLine() == kRaise) {
            emit raiseRequested();
            socket->write(kRaised);
            socket->flush();
          }
          // Any line ends the connection, whether it was answered or not.
          socket->disconnectFromServer();
        });
      }
    });
    return Outcome::First;
  }
  // Drops the lock object, because another process holds the lock.
  lock_.reset();
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(kAnswerMilliseconds)) return Outcome::OtherUnreachable;
  socket.write(kRaise);
  if (!socket.waitForBytesWritten(kAnswerMilliseconds)) return Outcome::OtherUnreachable;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAnswerMilliseconds)) return Outcome::OtherUnreachable;
  }
  // Any other reply counts as unreachable.
  return socket.readLine() == kRaised ? Outcome::RaisedOther : Outcome::OtherUnreachable;
}

}  // namespace selvane::app
