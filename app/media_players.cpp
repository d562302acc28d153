#include "app/media_players.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <memory>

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

// A player that ends with an error sooner than this after its start could not play the file.
constexpr qint64 kFailedAtOnceMs = 3000;

}  // namespace

PlayerCommand PlayerFor(const QString& path, const QString& title) {
  if (const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv")); !mpv.isEmpty())
    return {mpv, {QStringLiteral("--force-window=immediate"), QStringLiteral("--title=") + title, QStringLiteral("--"), path}};
  if (const QString ffplay = QStandardPaths::findExecutable(QStringLiteral("ffplay")); !ffplay.isEmpty())
    return {ffplay, {QStringLiteral("-autoexit"), QStringLiteral("-window_title"), title, path}};
  if (const QString vlc = QStandardPaths::findExecutable(QStringLiteral("vlc")); !vlc.isEmpty())
    return {vlc, {QStringLiteral("--play-and-exit"), QStringLiteral("--meta-title=") + title, path}};
  return {QStandardPaths::findExecutable(QStringLiteral("xdg-open")), {path}};
}

bool MediaPlayers::Play(const QString& path, const QString& title, std::function<void()> failed) {
  const PlayerCommand command = PlayerFor(path, title);
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(command.program);
  process->setArguments(command.arguments);
  // Nothing reads the player's output: a full pipe must never stop it.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start();
  if (command.program.isEmpty() || !process->waitForStarted(5000)) {
    delete process;
    if (failed) failed();
    return false;
  }
  const pid_t pid = pid_t(process->processId());
  Track(pid);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(process, &QProcess::finished, process,
                   [this, process, pid, started, failed](int code, QProcess::ExitStatus status) {
                     const bool endedHere = ended_.remove(pid);
                     const bool error = status == QProcess::CrashExit || code != 0;
                     if (!endedHere && error && started->elapsed() < kFailedAtOnceMs && failed) failed();
                     process->deleteLater();
                   });
  return true;
}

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
    if (::kill(player.pid, SIGTERM) == 0) {
      ended_.insert(player.pid);
      ++ended;
    }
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
