// The end of the program: only the players this program started are ended,
// and the preview's temporary video is deleted; a terminated program shuts down cleanly.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/media_players.h"

using selvane::app::MediaPlayers;

// Three pids are tracked: a running player, a process that has already exited, and 0. The stranger
// is never tracked. ShutDown must end only the live tracked player and leave the stranger running.
TEST(ShutDown, EndsOnlyTrackedRunningPlayersAndDeletesTheTemporaryVideo) {
  QTemporaryDir dir;
  qputenv("SELVANE_DATA_DIR", dir.path().toUtf8());
  QProcess player, stranger, finished;
  player.start("sleep", {"30"});
  stranger.start("sleep", {"30"});  // the user's own program: never touched
  finished.start("true");
  ASSERT_TRUE(player.waitForStarted() && stranger.waitForStarted() && finished.waitForFinished());
  MediaPlayers::Instance().Track(pid_t(player.processId()));
  MediaPlayers::Instance().Track(pid_t(finished.processId()));  // gone before the end
  MediaPlayers::Instance().Track(0);

  // The ScanLog folder is created before the preview video is opened for writing, matching the
  // data/ScanLog layout the next test uses.
  QDir().mkpath(dir.path() + "/ScanLog");
  QFile video(selvane::app::PreviewTemporaryVideo());
  ASSERT_TRUE(video.open(QIODevice::WriteOnly));
  video.close();
  selvane::app::ShutDown();
  EXPECT_TRUE(player.waitForFinished(5000));
  EXPECT_EQ(stranger.state(), QProcess::Running);
  EXPECT_FALSE(QFile::exists(selvane::app::PreviewTemporaryVideo()));
  // A second call finds no player left and no video, and must still succeed.
  selvane::app::ShutDown();  // nothing left to do: no error
  stranger.kill();
  stranger.waitForFinished();
  qunsetenv("SELVANE_DATA_DIR");
}

// Runs the real program offscreen with its runtime, config and data folders inside a temporary
// directory. It waits up to 20 s for the socket that shows the program is up, then sends SIGTERM.
// The program must exit normally with code 0 and must have deleted the preview video.
TEST(ShutDown, TerminatedProgramRunsItsShutDown) {
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/data/ScanLog");
  QFile video(dir.path() + "/data/ScanLog/tmp.avi");
  ASSERT_TRUE(video.open(QIODevice::WriteOnly));
  video.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("SELVANE_DATA_DIR", dir.path() + "/data");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(SELVANE_GUI_PATH, {});
  ASSERT_TRUE(program.waitForStarted());
  QElapsedTimer timer;
  timer.start();
  while (!QFile::exists(dir.path() + "/selvane-gui.socket") && timer.elapsed() < 20000) QTest::qWait(20);
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(video.fileName()));
}
