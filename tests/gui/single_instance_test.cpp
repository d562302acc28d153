// One copy per user session: the lock, the request to raise the first copy,
// a stale lock of a crashed copy, and two real processes of the program.
#include <gtest/gtest.h>

#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "app/single_instance.h"

using selvane::app::SingleInstance;

TEST(SingleInstance, SecondAsksTheFirstToRaiseItsWindow) {
  QTemporaryDir dir;
  SingleInstance first(dir.path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Outcome::First);
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);
  // The second asks from another thread while this one serves the first's socket.
  SingleInstance::Outcome outcome = SingleInstance::Outcome::First;
  std::thread second([&] {
    SingleInstance other(dir.path());
    outcome = other.Acquire();
  });
  QElapsedTimer timer;
  timer.start();
  while (raised.isEmpty() && timer.elapsed() < 10000) QTest::qWait(10);
  second.join();
  EXPECT_EQ(outcome, SingleInstance::Outcome::RaisedOther);
  EXPECT_EQ(raised.size(), 1);
}

TEST(SingleInstance, LockHeldButNobodyAnswers) {
  QTemporaryDir dir;
  QLockFile held(dir.path() + "/selvane-gui.lock");
  ASSERT_TRUE(held.tryLock(0));
  SingleInstance second(dir.path());
  EXPECT_EQ(second.Acquire(), SingleInstance::Outcome::OtherUnreachable);
}

namespace {

// Starts the program and waits until it listens for later starts.
bool StartFirst(QProcess& process, const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
  env.insert("SELVANE_DATA_DIR", dir.path() + "/data");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  process.start(SELVANE_GUI_PATH, {});
  if (!process.waitForStarted()) return false;
  QElapsedTimer timer;
  timer.start();
  while (!QFile::exists(dir.path() + "/selvane-gui.socket") && timer.elapsed() < 20000) QTest::qWait(20);
  return QFile::exists(dir.path() + "/selvane-gui.socket");
}

void End(QProcess& process) {
  process.terminate();
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
  }
}

}  // namespace

TEST(SingleInstance, StaleLockOfACrashedCopyNeverBlocks) {
  QTemporaryDir dir;
  QProcess crashed;
  ASSERT_TRUE(StartFirst(crashed, dir));
  crashed.kill();  // SIGKILL: the lock and the socket stay behind
  crashed.waitForFinished();
  ASSERT_TRUE(QFile::exists(dir.path() + "/selvane-gui.lock"));
  SingleInstance start(dir.path());
  EXPECT_EQ(start.Acquire(), SingleInstance::Outcome::First);
}

TEST(SingleInstance, TwoRealProcesses) {
  QTemporaryDir dir;
  QProcess first;
  ASSERT_TRUE(StartFirst(first, dir)) << first.readAllStandardError().toStdString();

  QProcess second;
  second.setProcessEnvironment(first.processEnvironment());
  second.start(SELVANE_GUI_PATH, {});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);

  End(first);
}
