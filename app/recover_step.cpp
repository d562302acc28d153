// The recovery step runs the recovery window over the checked files.
#include "app/recover_step.h"

#include "app/recover_process_wnd.h"

namespace selvane::app {

int RunRecoverStep(QWidget* owner, const RecoverStepRequest& request) {
  if (request.items.empty()) return kRecoverNotStarted;
  std::vector<ScanSource*> sources;
  for (const auto& source : request.sources) sources.push_back(source.get());
  return RecoverChecked(owner, sources, request.items, request.destination);
}

}  // namespace selvane::app
