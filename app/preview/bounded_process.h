#pragma once
// Runs a helper program on an untrusted file with hard bounds: a time limit after
// which it is killed, a cap on the output kept, a CPU-time and (optionally) an
// address-space limit set in the child. Standard output is read through a pipe;
// standard input and error go to the null device.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/result_codes.h"

namespace selvane::app {

struct ProcessLimits {
  int timeoutMs = 5000;
  qsizetype outputBytes = 256 * 1024;   // output past this is dropped and the program ended
  unsigned long long addressSpaceBytes = 1ull << 30;  // 0: no limit
};

struct ProcessRun {
  QByteArray output;
  bool cut = false;  // the output reached ProcessLimits::outputBytes
};

// kSuccess when the program ran and exited with 0 (or was ended because its output
// was cut); kFileNotFound when it could not be started; kNotReady when it ran out
// of time; kInvalidParameter when it crashed or exited with an error.
ResultCode RunBounded(const QString& program, const QStringList& arguments, const ProcessLimits& limits,
                      ProcessRun& run);

// The program's path when it is an executable on PATH; empty otherwise.
QString FindProgram(const QString& name);

}  // namespace selvane::app
