#pragma once
// The step from the checked files to recovered files: the recovery window asks
// for the destination, writes each file into its category folder and shows
// what happened to each.
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/models/scan_source.h"
#include "recovery/recovery_run.h"

namespace selvane::app {

struct RecoverStepRequest {
  std::vector<RecoveryItem> items;                   // the checked files, in CheckedFiles order
  std::vector<std::shared_ptr<ScanSource>> sources;  // the scanned sources (the destination must not lie on them)
  QString destination;  // chosen in advance; empty: the window asks for it
};

// Result codes of the recovery step.
inline constexpr int kRecoverNotStarted = 0;  // no folder chosen, or the "MSG0805" question declined
inline constexpr int kRecoverDone = 1;
inline constexpr int kRecoverCancelled = 2;

int RunRecoverStep(QWidget* owner, const RecoverStepRequest& request);

}  // namespace selvane::app
