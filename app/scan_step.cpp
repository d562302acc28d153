// The scan step runs the scan window: its worker scans the sources in order,
// shows progress and asks the cancel and resume questions.
#include "app/scan_step.h"

#include "app/scan_process_wnd.h"

namespace selvane::app {

int RunScanStep(QWidget* owner, const ScanStepRequest& request) {
  std::vector<ScanSource*> sources;
  for (const auto& source : request.sources) sources.push_back(source.get());
  if (sources.empty()) return kScanNoEngine;
  CScanProcessWnd window(owner, std::move(sources), request.mode);
  const int result = window.Run();
  if (result == kScanNoEngine) return kScanNoEngine;
  return window.stopped() ? kScanCancelled : kScanDone;
}

}  // namespace selvane::app
