/*
 * Answers whether streams are terminals and whether the process is the superuser. It turns SIGINT
 * and SIGTERM into a flag that StopRequested polls.
 */
#include "platform/process.h"

#include <csignal>
#include <unistd.h>

namespace selvane {
namespace {

// volatile sig_atomic_t is the type a signal handler may write while the main flow reads it.
volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

}  // namespace

bool IsTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

bool RunsAsSuperuser() { return ::geteuid() == 0; }

void CatchStopRequests() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second signal takes its default course
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopRequested != 0; }

}  // namespace selvane
