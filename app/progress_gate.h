#pragma once
// Where a progress window's worker thread and its UI thread meet:
//  - while the UI thread asks its cancel question, the worker waits at its
//    next report, so nothing moves behind the open question;
//  - a confirmed cancel (or the window going away) makes every later report
//    answer "stop";
//  - the reports that reach the window are throttled to one per interval,
//    so a fast worker never floods the UI thread with queued calls;
//  - the worker marks its end, which the UI thread reads.
// Any window with one worker that reports progress can use it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace selvane::app {

class ProgressGate {
 public:
  explicit ProgressGate(int64_t intervalMs = 100) : intervalMs_(intervalMs) {}
  ProgressGate(const ProgressGate&) = delete;
  ProgressGate& operator=(const ProgressGate&) = delete;

  // UI thread. Holds the worker at its next report while ask() runs (it shows
  // the question and returns true when the user confirms the cancel), then
  // lets the worker go on, or stop when confirmed. Returns the answer.
  bool AskCancel(const std::function<bool()>& ask);
  // Any thread: the worker stops at its next report, without a question; a
  // worker held by an open question is let go.
  void Cancel();
  bool cancelled() const;

  // Worker, at every report: waits while the question is open; false when the
  // work must stop.
  bool Proceed();
  // Worker: whether this report goes to the window: the first one, then one
  // per interval; `always` for reports that must be seen (the last one).
  bool Due(bool always = false);
  // Worker: the next report is shown whatever the time (a new stage begins).
  void ResetThrottle() { lastShownMs_ = kNever; }

  // The worker has ended: set by the worker as its last act on shared state.
  void MarkFinished() { finished_ = true; }
  bool finished() const { return finished_; }

 private:
  static constexpr int64_t kNever = INT64_MIN;

  mutable std::mutex lock_;
  std::condition_variable questionClosed_;
  bool questionOpen_ = false;  // guarded by lock_
  bool cancelled_ = false;     // guarded by lock_
  std::atomic<bool> finished_{false};
  const int64_t intervalMs_;
  int64_t lastShownMs_ = kNever;  // worker only
};

}  // namespace selvane::app
