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

// Result codes of the scan step (the scan window's close codes).
inline constexpr int kScanDone = 1;
inline constexpr int kScanCancelled = 2;
inline constexpr int kScanNoEngine = 3;

// Scans the sources; each source that could be opened keeps its engine.
// Returns kScanDone, kScanCancelled or kScanNoEngine (no source could be opened).
int RunScanStep(QWidget* owner, const ScanStepRequest& request);

}  // namespace selvane::app
