#pragma once
// The modal window that loads the found files of scanned sources: a worker
// thread asks each source's engine for the records matching a filter and
// appends them to the caller's vector; a stage text, a percentage and a bar
// follow each engine's pass; the user can cancel (what was loaded stays).
#include <QString>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/models/scan_source.h"
#include "app/progress_gate.h"
#include "results/scan_log_record.h"
#include "ui/popup_window.h"

namespace selvane::app {

class CSearchProcessWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  // The sources are searched in order; `results` must outlive the window and is
  // only touched by the worker until searchFinished() is emitted.
  CSearchProcessWnd(QWidget* owner, std::vector<std::shared_ptr<ScanSource>> sources, std::string filter,
                    std::vector<ScanLogRecord>& results);
  ~CSearchProcessWnd() override;

  // The stage text of a source: "MSG1203" with the image's file name, else
  // "MSG1202" with the partition's device name.
  static QString StageText(const ScanSource& source);

 signals:
  // The worker ended (finished or cancelled); emitted from the worker thread,
  // so receivers connect with a queued connection. The results are complete.
  void searchFinished();

 protected:
  void OnWindowInit() override;
  void Notify(const ui::Notification& notification) override;
  void reject() override;

 private:
  void Work();
  int32_t OnProgress(int32_t percent);
  void AskCancel();
  void ShowProgress(int percent);

  std::vector<std::shared_ptr<ScanSource>> sources_;
  std::string filter_;
  std::vector<ScanLogRecord>& results_;
  // The worker waits at its next report while the cancel question is open.
  ProgressGate gate_;
  int lastPercent_ = -1;  // worker side: the last percentage sent to the window
  std::thread worker_;
};

}  // namespace selvane::app
