// The data folder (scan history and scan logs) checked before a scan needs it,
// so that a folder that cannot be used is named with its reason instead of
// looking like a scan that found nothing.
#pragma once

#include <string>

namespace selvane::cli {

// Creates the folder of the scans when missing and checks that a file can be
// made in it. On failure prints "COMMAND: the data folder F cannot be used:
// REASON" with what to do, and returns false (exit with kExitDataFolder).
bool DataFolderUsable(const std::string& command);

}  // namespace selvane::cli
