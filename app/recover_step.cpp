// A recovery without a progress window: the files are written on the calling
// thread. The recovery window replaces this with its worker, checks and details.
#include "app/recover_step.h"

#include <QFileDialog>

namespace selvane::app {

int RunRecoverStep(QWidget* owner, const RecoverStepRequest& request) {
  QString destination = request.destination;
  if (destination.isEmpty()) destination = QFileDialog::getExistingDirectory(owner);
  if (destination.isEmpty()) return kRecoverCancelled;
  RecoveryTally tally;
  const ResultCode rc =
      RunRecovery(request.items, destination.toStdString(), [](const std::string&, ResultCode) {},
                  [](const std::string&, int32_t) { return false; }, tally);
  return rc == kScanStopCode ? kRecoverCancelled : kRecoverDone;
}

}  // namespace selvane::app
