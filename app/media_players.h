#pragma once
// The media players a preview started, kept by process id, and the end of the
// program: only those players are ended (never another program of the user's,
// even one of the same name) and the preview's temporary video is deleted.
#include <QList>
#include <QString>
#include <sys/types.h>

namespace selvane::app {

class MediaPlayers {
 public:
  static MediaPlayers& Instance();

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
};

// The preview's temporary video in the scan log folder.
QString PreviewTemporaryVideo();

// What runs after the event loop: ends the tracked players and deletes the temporary video.
void ShutDown();

}  // namespace selvane::app
