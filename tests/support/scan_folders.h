// The scan folder and history of this process as the command line hands them
// to the engine factory: a fast engine writes into the current scan folder,
// the deep scan keeps its folders in the process's history.
#pragma once

#include <string>

#include "engine/recovery_factory.h"
#include "results/scan_history.h"

namespace selvane::test {

inline std::string CurrentScanFolder() { return CScanHistory::Instance().GetScanFolder(); }

inline ScanFolders CurrentScanFolders() {
  CScanHistory& history = CScanHistory::Instance();
  return {history.GetScanFolder(), &history};
}

}  // namespace selvane::test
