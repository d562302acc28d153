// A scan without a progress window: each source is scanned in turn on the
// calling thread. The scan window replaces this with its worker and progress.
#include "app/scan_step.h"

#include "engine/recovery_factory.h"
#include "results/scan_history.h"

namespace selvane::app {

int RunScanStep(QWidget*, const ScanStepRequest& request) {
  CScanHistory& history = CScanHistory::Instance();
  bool anyEngine = false;
  for (const auto& source : request.sources) {
    source->engine.reset();
    if (request.mode == ScanMode::Fast) {
      history.BeginNewScan();
      history.SaveHistory();
    }
    if (source->kind == ScanSource::Kind::Image) {
      source->engine = CreateRecoveryForImage(source->imagePath, source->imageNumber, request.mode);
    } else if (const auto drive = source->CurrentDriveNumber()) {
      source->engine = CreateRecoveryForDisk(*drive, source->partition.firstSector, source->partition.sectorCount,
                                             source->SourceId(), request.mode);
    }
    if (!source->engine) {
      if (request.mode == ScanMode::Fast) {
        history.DropScanNumber();
        history.SaveHistory();
      }
      continue;
    }
    anyEngine = true;
    if (source->engine->Scan("") == kScanStopCode) return kScanCancelled;
  }
  return anyEngine ? kScanDone : kScanNoEngine;
}

}  // namespace selvane::app
