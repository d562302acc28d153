// Text forms of times, durations and sizes, as the results show them.
#pragma once

#include <cstdint>
#include <string>

namespace selvane {

// "year-month-day hh:mm:ss" (month and day without leading zero) of the time as
// stored (FILETIME), with no time zone conversion; with convertToLocal the stored
// time is taken as UTC and shown in the local time zone. Empty for a time out of range.
std::string FormatFileTime(uint64_t fileTime, bool convertToLocal = false);

// "%d Hour %d Min", "%d Min %d Sec" or "%d Sec".
std::string FormatDuration(int64_t seconds);

// "1.50 KB", "2.00 GB", "1023 Bytes": two decimals from 1 KiB on, binary units.
std::string FormatSize(int64_t bytes);

}  // namespace selvane
