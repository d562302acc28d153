/*
 * Converts between FILETIME and Unix seconds plus nanoseconds. The FILETIME-to-Unix direction
 * needs no range checks, and the other direction clamps to 0 or the uint64 maximum.
 */
#include "results/file_time.h"

#include <limits>

namespace selvane {

void FileTimeToUnix(uint64_t fileTime, int64_t& seconds, uint32_t& nanoseconds) {
  // Split first so that no step overflows: every FILETIME fits in signed seconds.
  int64_t wholeSeconds = static_cast<int64_t>(fileTime / 10'000'000u);
  // Ticks stay below 10,000,000, so ticks * 100 is below 1e9 and fits uint32.
  uint32_t ticks = static_cast<uint32_t>(fileTime % 10'000'000u);
  // Before 1970 seconds go negative while nanoseconds stay positive: one tick before the epoch
  // gives -1 and 999,999,900.
  seconds = wholeSeconds - static_cast<int64_t>(kFileTimeUnixEpoch / 10'000'000u);
  nanoseconds = ticks * 100u;
}

uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / 10'000'000u);
  constexpr int64_t kMaxSeconds = static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / 10'000'000u);
  // Carries whole seconds out: 1,500,000,000 ns adds 1 second and leaves 500,000,000.
  if (nanoseconds >= 1'000'000'000u) {
    seconds += nanoseconds / 1'000'000'000u;
    nanoseconds %= 1'000'000'000u;
  }
  if (seconds < -kEpochSeconds) return 0;
  // Keeps (seconds + epoch) * 10,000,000 plus the leftover ticks within uint64.
  if (seconds > kMaxSeconds - kEpochSeconds - 1) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(seconds + kEpochSeconds) * 10'000'000u + nanoseconds / 100u;
}

}  // namespace selvane
