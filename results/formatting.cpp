/*
 * Turns stored times, durations and byte counts into display text through snprintf into 64-byte
 * buffers. FormatFileTime goes through FileTimeToUnix and the reentrant POSIX localtime_r or
 * gmtime_r.
 */
#include "results/formatting.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "results/file_time.h"

namespace selvane {

std::string FormatFileTime(uint64_t fileTime, bool convertToLocal) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  FileTimeToUnix(fileTime, seconds, nanoseconds);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Either conversion returns null for a time it cannot represent; the result is then empty.
  if ((convertToLocal ? ::localtime_r(&t, &parts) : ::gmtime_r(&t, &parts)) == nullptr) return {};
  char text[64];
  // Year, month and day are unpadded; hours, minutes and seconds are always two digits.
  std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string FormatDuration(int64_t seconds) {
  char text[64];
  // Seconds are dropped from one hour up: 3725 gives "1 Hour 2 Min", 125 gives "2 Min 5 Sec". A
  // negative value falls through to the "Sec" form.
  if (seconds >= 3600) {
    int64_t hours = seconds / 3600;
    std::snprintf(text, sizeof text, "%" PRId64 " Hour %" PRId64 " Min", hours, (seconds - hours * 3600) / 60);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%" PRId64 " Min %" PRId64 " Sec", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 " Sec", seconds);
  }
  return text;
}

std::string FormatSize(int64_t bytes) {
  constexpr double kKiB = 1024.0;
  constexpr int64_t kTiB = int64_t{1} << 40, kGiB = int64_t{1} << 30, kMiB = int64_t{1} << 20;
  char text[64];
  double value = static_cast<double>(bytes);
  // Each unit starts at a power of 1024, and rounding can reach the next unit's size: 1,048,575
  // gives "1024.00 KB". A negative count prints as Bytes.
  if (bytes >= kTiB) std::snprintf(text, sizeof text, "%.2f TB", value / static_cast<double>(kTiB));
  else if (bytes >= kGiB) std::snprintf(text, sizeof text, "%.2f GB", value / static_cast<double>(kGiB));
  else if (bytes >= kMiB) std::snprintf(text, sizeof text, "%.2f MB", value / static_cast<double>(kMiB));
  else if (bytes >= 1024) std::snprintf(text, sizeof text, "%.2f KB", value / kKiB);
  else std::snprintf(text, sizeof text, "%" PRId64 " Bytes", bytes);
  return text;
}

}  // namespace selvane
