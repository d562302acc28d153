// The meeting point of a progress window's worker and its UI thread: the
// worker is held while the cancel question is open and stops after a
// confirmed cancel; reports to the window are throttled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/progress_gate.h"

using selvane::app::ProgressGate;

TEST(ProgressGate, WorkerWaitsWhileAskedAndStopsOnlyWhenConfirmed) {
  for (const bool confirm : {false, true}) {
    ProgressGate gate;
    std::atomic<int> reports{0};
    std::atomic<bool> stopped{false};
    std::thread worker([&] {
      while (gate.Proceed()) {
        if (++reports > 100000000) break;
      }
      stopped = true;
      gate.MarkFinished();
    });
    while (reports < 10) std::this_thread::yield();
    int duringQuestion = 0;
    const bool answer = gate.AskCancel([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker reaches its next report
      const int held = reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      duringQuestion = reports - held;
      return confirm;
    });
    EXPECT_EQ(answer, confirm);
    EXPECT_EQ(duringQuestion, 0) << "no report passes while the question is open";
    if (!confirm) {
      const int after = reports;
      while (reports == after) std::this_thread::yield();  // it goes on
      EXPECT_FALSE(gate.cancelled());
      gate.Cancel();  // the window going away
    }
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(gate.finished());
    EXPECT_TRUE(gate.cancelled());
  }
}

TEST(ProgressGate, ReportsAreThrottledExceptTheFirstAndTheForcedOnes) {
  ProgressGate gate(60000);
  EXPECT_TRUE(gate.Due());
  EXPECT_FALSE(gate.Due());
  EXPECT_TRUE(gate.Due(true));
  gate.ResetThrottle();
  EXPECT_TRUE(gate.Due());
}
