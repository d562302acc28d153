// The stored time format (FILETIME: 100-ns units since 1 January 1601 UTC)
// and its conversions to and from Unix time.
#pragma once

#include <cstdint>

namespace selvane {

// FILETIME of the Unix epoch.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Seconds since the Unix epoch (rounded down) and the nanoseconds within that second.
void FileTimeToUnix(uint64_t fileTime, int64_t& seconds, uint32_t& nanoseconds);
// FILETIME of a Unix time; 0 for a time before 1601, the largest value past the range.
uint64_t UnixToFileTime(int64_t seconds, uint32_t nanoseconds = 0);

}  // namespace selvane
