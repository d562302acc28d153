// The recovery window: writes the given records below a destination folder,
// each into its category folder under a name that is free there, on a worker
// thread; shows the current file, the counts and a list of every result
// (failures first, in red), and lets the user stop the run or open the folder.
#pragma once

#include <QStandardItemModel>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/models/scan_source.h"
#include "app/progress_gate.h"
#include "results/scan_log_record.h"
#include "ui/popup_window.h"

namespace selvane::app {

class CRecoverProcessWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  // records are recovered in order with the engines of their sources (found
  // by VolumeLetter); destination is the chosen folder.
  CRecoverProcessWnd(QWidget* owner, std::vector<ScanSource*> sources, std::vector<ScanLogRecord> records,
                     std::string destination, int width = 500);
  ~CRecoverProcessWnd() override;

  // Shows the window until the user closes it: 1 after the run ended, 2 when
  // the user stopped it (after the worker has stopped).
  int Run();

  uint32_t processed() const { return processed_; }
  uint32_t failed() const { return failed_; }
  QStandardItemModel& details() { return details_; }
  const std::string& destination() const { return destination_; }

  // Asks for a destination folder; empty when the user cancels. Without a
  // trailing "/" (except the root).
  static QString ChooseDestination(QWidget* owner);
  // Whether folder lies on a mount of a scanned source (one that holds an
  // engine), FUSE mounts and loop-mounted images included.
  static bool IsOnScannedSource(const std::vector<ScanSource*>& sources, const std::string& folder);

 protected:
  void OnWindowInit() override;
  void Notify(const ui::Notification& notification) override;

 public slots:
  void reject() override;

 private:
  void Work();
  bool OnProgress(const std::string& path, int32_t percent);
  void OnResult(const std::string& path, ResultCode result);
  void ShowCounts();
  void AskCancel();
  void ToggleDetails();

  std::vector<ScanSource*> sources_;
  std::vector<ScanLogRecord> records_;
  std::string destination_;
  std::thread worker_;
  QStandardItemModel details_;
  QSize initialSize_;
  bool detailShown_ = false;

  // The worker waits at its next report while the cancel question is open.
  ProgressGate gate_;
  std::atomic<uint32_t> processed_{0};
  std::atomic<uint32_t> failed_{0};
};

// The main window's recovery of the checked records: asks for the destination,
// confirms one on a scanned source ("MSG0805"), then runs the window (500 x 250).
// 0 when nothing was started, else the window's result.
int RecoverChecked(QWidget* owner, const std::vector<ScanSource*>& sources, std::vector<ScanLogRecord> records);
// The preview's recovery of one record, the same way (450 x 250).
int RecoverPreviewed(QWidget* owner, const std::vector<ScanSource*>& sources, const ScanLogRecord& record);

}  // namespace selvane::app
