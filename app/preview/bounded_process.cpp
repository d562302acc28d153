// Helper programs run with QProcess; the limits are set between fork and exec.
#include "app/preview/bounded_process.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace selvane::app {
namespace {

// Ends the program and everything in its process group (the group it was
// started in, so nothing else is touched), and reaps it.
void EndProcess(QProcess& process) {
  if (const qint64 pid = process.processId(); pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
  process.kill();
  process.waitForFinished(1000);
}

}  // namespace

ResultCode RunBounded(const QString& program, const QStringList& arguments, const ProcessLimits& limits,
                      ProcessRun& run) {
  run = {};
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  const rlim_t cpuSeconds = static_cast<rlim_t>(limits.timeoutMs / 1000 + 1);
  const rlim_t addressSpace = static_cast<rlim_t>(limits.addressSpaceBytes);
  process.setChildProcessModifier([cpuSeconds, addressSpace] {
    // Only async-signal-safe calls here: this runs in the forked child. Its own
    // process group lets the time limit end whatever the program started too.
    ::setpgid(0, 0);
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    if (addressSpace != 0) {
      const rlimit memory{addressSpace, addressSpace};
      ::setrlimit(RLIMIT_AS, &memory);
    }
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
  });
  const QDeadlineTimer deadline(limits.timeoutMs);
  process.start(QIODevice::ReadOnly);
  if (!process.waitForStarted(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) return kFileNotFound;

  bool endedByUs = false;
  while (true) {
    run.output.append(process.readAllStandardOutput());
    if (run.output.size() >= limits.outputBytes) {
      run.output.truncate(limits.outputBytes);
      run.cut = true;
      endedByUs = true;
      break;
    }
    if (process.state() == QProcess::NotRunning) break;
    if (deadline.hasExpired()) {
      EndProcess(process);
      return kNotReady;
    }
    // Wakes on new output, on the end of the program, or after 100 ms at most.
    if (!process.waitForReadyRead(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 100))) &&
        process.state() == QProcess::NotRunning) {
      run.output.append(process.readAllStandardOutput());
      if (run.output.size() > limits.outputBytes) {
        run.output.truncate(limits.outputBytes);
        run.cut = true;
      }
      break;
    }
  }
  if (endedByUs) {
    EndProcess(process);
    return kSuccess;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return kInvalidParameter;
  return kSuccess;
}

QString FindProgram(const QString& name) { return QStandardPaths::findExecutable(name); }

}  // namespace selvane::app
