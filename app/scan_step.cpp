// The scan step runs the scan window: its worker scans the sources in order,
// shows progress and asks the cancel and resume questions.
#include "app/scan_step.h"

#include "app/scan_process_wnd.h"
#include "ui/language_manager.h"

namespace selvane::app {

QString ScanProblemText(const std::vector<ScanReadProblem>& problems) {
  QStringList paragraphs;
  for (const ScanReadProblem& problem : problems) {
    if (problem.result != kSuccess)
      paragraphs << ui::Message("MSG0531", {problem.source, QString::fromStdString(PlatformMessage(problem.result))});
    if (problem.unreadableRanges > 0)
      paragraphs << ui::Message("MSG0532", {problem.source})
                        .replace(QStringLiteral("%d"), QString::number(problem.unreadableRanges));
  }
  return paragraphs.join(QStringLiteral("\n\n"));
}

int RunScanStep(QWidget* owner, const ScanStepRequest& request, std::vector<ScanReadProblem>* problems) {
  std::vector<ScanSource*> sources;
  for (const auto& source : request.sources) sources.push_back(source.get());
  if (sources.empty()) return kScanNoEngine;
  CScanProcessWnd window(owner, std::move(sources), request.mode);
  const int result = window.Run();
  if (problems) *problems = window.problems();
  if (result == kScanNoEngine) return kScanNoEngine;
  return window.stopped() ? kScanCancelled : kScanDone;
}

}  // namespace selvane::app
