#pragma once
// The step from the source page to a finished scan: the scan window runs the
// engines over the sources and leaves each source's engine in place for the
// search that loads the results.
#include <QWidget>
#include <memory>
#include <vector>

#include "app/models/scan_source.h"
#include "engine/recovery_parse.h"
#include "results/selected_types.h"

namespace selvane::app {

struct ScanStepRequest {
  std::vector<std::shared_ptr<ScanSource>> sources;  // scanned in order (a disk row: its partitions)
  ScanMode mode = ScanMode::Professional;
  SelectedTypes selectedTypes;  // the type options chosen for this scan
};

// A source the scan could not read completely: its scan ended with an error
// (the drive went away or stopped answering), or passed over unreadable areas.
struct ScanReadProblem {
  QString source;                 // the device or image file
  ResultCode result = kSuccess;   // the error the scan ended with; 0 when it reached the end
  uint64_t unreadableRanges = 0;  // areas that could not be read and were passed over
};

// The plain words that tell the user about the problems, one paragraph each.
QString ScanProblemText(const std::vector<ScanReadProblem>& problems);

// Result codes of the scan step (the scan window's close codes).
inline constexpr int kScanDone = 1;
inline constexpr int kScanCancelled = 2;
inline constexpr int kScanNoEngine = 3;

// Scans the sources; each source that could be opened keeps its engine.
// Returns kScanDone, kScanCancelled or kScanNoEngine (no source could be opened);
// `problems` receives the sources that could not be read to the end.
int RunScanStep(QWidget* owner, const ScanStepRequest& request, std::vector<ScanReadProblem>* problems = nullptr);

}  // namespace selvane::app
