/*
 * Turns termination signals into a clean exit of the event loop through a pipe. The signal handler
 * only writes one byte. A socket notifier on the read end then drains the pipe and exits the
 * application with 0. The QCoreApplication must exist before the call.
 */
#include "app/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace selvane::app {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);  // async-signal-safe
}

}  // namespace

void QuitOnTerminationSignals() {
  // A second call, or a failed pipe, leaves the signals as they were.
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char buffer[16];
    // The read end is non-blocking, so the loop drains every pending byte and stops.
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::exit(0);
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by a signal resume instead of failing.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace selvane::app
