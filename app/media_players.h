#pragma once
// The media players a preview started, kept by process id, and the end of the
// program: only those players are ended (never another program of the user's,
// even one of the same name) and the preview's temporary video is deleted.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

namespace selvane::app {

// How a media file is played: the first of mpv, ffplay and vlc found on PATH,
// else the desktop's default application (xdg-open).
struct PlayerCommand {
  QString program;
  QStringList arguments;
};
PlayerCommand PlayerFor(const QString& path, const QString& title);

class MediaPlayers {
 public:
  static MediaPlayers& Instance();

  // Starts a player for the file (PlayerFor) and tracks it. `failed` runs on
  // the UI thread when it could not be started or ended with an error within
  // a few seconds (not when this program ended it). False when it did not start.
  bool Play(const QString& path, const QString& title, std::function<void()> failed);

  // Remembers a player this program started. Its start time is kept, so a
  // process id reused by another program later is never ended.
  void Track(pid_t pid);
  // Ends every tracked player that still runs; returns how many were ended.
  int EndAll();

 private:
  struct Player {
    pid_t pid;
    QString startTime;  // field 22 of /proc/<pid>/stat
  };
  QList<Player> players_;
  QSet<pid_t> ended_;  // players this program ended: their end is no failure
};

// The preview's temporary video in the scan log folder.
QString PreviewTemporaryVideo();

// What runs after the event loop: ends the tracked players and deletes the temporary video.
void ShutDown();

}  // namespace selvane::app
