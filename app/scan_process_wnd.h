// The scan window: scans the given sources one after the other on a worker
// thread, shows the progress, and lets the user stop the run (what was found
// stays). The engines stay in their ScanSource records for the result views.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "app/models/scan_source.h"
#include "app/progress_gate.h"
#include "app/scan_step.h"
#include "engine/recovery_parse.h"
#include "ui/popup_window.h"

namespace selvane::app {

// What one progress report of an engine shows.
struct ScanProgress {
  int32_t percent = 0;  // of the whole, 0-100
  int32_t secondsLeft = -1;
  uint64_t sectorsDone = 0;
  uint64_t sectorsTotal = 0;
  uint64_t filesFound = 0;
};

class CScanProcessWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  // sources (not owned, never empty) are scanned in order with mode.
  CScanProcessWnd(QWidget* owner, std::vector<ScanSource*> sources, ScanMode mode);
  ~CScanProcessWnd() override;

  // Shows the window until the run ends: 3 when no engine could be made for
  // the first source (later sources are not scanned; the caller shows
  // "MSG0504"), otherwise 1 (finished or stopped). A later source without an
  // engine is passed over and named in problems(), so that what the earlier
  // ones found is kept.
  int Run();

  // The number of progress updates the window has shown (throttled to one per 100 ms).
  int progressUpdates() const { return progressUpdates_; }
  // Whether the run was stopped by the user.
  bool stopped() const { return stopped_; }
  // The sources that could not be read to the end; read after Run.
  const std::vector<ScanReadProblem>& problems() const { return problems_; }

  // Texts of one report, as the window shows them.
  static QString TimeText(int32_t secondsLeft);
  static QString StageText(const ScanSource& source);

 public slots:
  void reject() override;  // closing from the window manager asks like the cancel button

 signals:
  // Emitted on the UI thread when the run has ended normally or was stopped
  // (not when no engine could be made), before the window closes.
  void scanFinished();

 protected:
  void OnWindowInit() override;
  void Notify(const ui::Notification& notification) override;

 private:
  void Work();
  int32_t OnProgress(int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t sectorsDone,
                     uint64_t sectorsTotal, uint64_t filesFound);
  void ShowProgress(const ScanProgress& progress);
  void AskCancel();
  bool AskResume();
  void Finish(int code);

  std::vector<ScanSource*> sources_;
  ScanMode mode_;
  std::thread worker_;

  // The worker waits at its next report while the cancel question is open.
  ProgressGate gate_;
  int progressUpdates_ = 0;      // UI thread only
  bool stopped_ = false;         // UI thread only
  bool closing_ = false;         // UI thread only
  std::vector<ScanReadProblem> problems_;  // the worker's until it has ended
};

}  // namespace selvane::app
