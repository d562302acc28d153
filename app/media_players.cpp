#include "app/media_players.h"

#include <QFile>
#include <csignal>

#include "platform/user_folders.h"

namespace selvane::app {
namespace {

// The start time of a process (clock ticks since boot), or empty when it has gone.
QString StartTime(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray text = stat.readAll();
  // The command name may hold spaces and parentheses: count fields after the last ')'.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return {};
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // Fields after the name start at field 3 (state); the start time is field 22.
  return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

}  // namespace

MediaPlayers& MediaPlayers::Instance() {
  static MediaPlayers players;
  return players;
}

void MediaPlayers::Track(pid_t pid) {
  if (pid <= 0) return;
  players_.append({pid, StartTime(pid)});
}

int MediaPlayers::EndAll() {
  int ended = 0;
  for (const Player& player : players_) {
    const QString now = StartTime(player.pid);
    if (now.isEmpty() || now != player.startTime) continue;  // gone, or another process now
    if (::kill(player.pid, SIGTERM) == 0) ++ended;
  }
  players_.clear();
  return ended;
}

QString PreviewTemporaryVideo() { return QString::fromStdString(ScanLogRoot()) + QStringLiteral("/tmp.avi"); }

void ShutDown() {
  MediaPlayers::Instance().EndAll();
  QFile::remove(PreviewTemporaryVideo());  // a missing file is not an error
}

}  // namespace selvane::app
