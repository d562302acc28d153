/*
 * Implements the gate: AskCancel and Cancel change the two flags under lock_ and wake Proceed's
 * wait, while Due keeps its own timestamp for the worker alone.
 */
#include "app/progress_gate.h"

#include "app/steady_ms.h"

namespace selvane::app {

bool ProgressGate::AskCancel(const std::function<bool()>& ask) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    questionOpen_ = true;
  }
  // The lock is released while ask() runs, so cancelled() and a Cancel from another thread are not
  // blocked behind the open question.
  const bool confirmed = ask();
  {
    std::lock_guard<std::mutex> guard(lock_);
    questionOpen_ = false;
    if (confirmed) cancelled_ = true;
  }
  questionClosed_.notify_all();
  return confirmed;
}

void ProgressGate::Cancel() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    questionOpen_ = false;
  }
  questionClosed_.notify_all();
}

bool ProgressGate::cancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancelled_;
}

bool ProgressGate::Proceed() {
  std::unique_lock<std::mutex> guard(lock_);
  questionClosed_.wait(guard, [this] { return !questionOpen_; });
  return !cancelled_;
}

bool ProgressGate::Due(bool always) {
  const int64_t now = SteadyMs();
  // kNever makes the first report due; with a 100 ms interval and a report shown at 1000, one at
  // 1050 is skipped and one at 1100 is shown.
  if (!always && lastShownMs_ != kNever && now - lastShownMs_ < intervalMs_) return false;
  lastShownMs_ = now;
  return true;
}

}  // namespace selvane::app
