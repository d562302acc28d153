#pragma once
// Milliseconds of the steady clock, for throttling what a window shows.
#include <chrono>
#include <cstdint>

namespace selvane::app {

inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace selvane::app
