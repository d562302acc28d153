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
#include "recovery/recovery_run.h"
#include "ui/popup_window.h"

namespace selvane::app {

class CRecoverProcessWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  // items are recovered in order below the chosen folder destination; an item
  // without an engine gets the engine of its source among sources (found by
  // the record's VolumeLetter), or counts as failed when there is none.
  CRecoverProcessWnd(QWidget* owner, const std::vector<ScanSource*>& sources, std::vector<RecoveryItem> items,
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

  std::vector<RecoveryItem> items_;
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

// A recovery started by the user: asks for the destination folder (unless one
// is given), confirms one on a scanned source ("MSG0805"), then runs the window
// over the items. sources are the scanned sources (for the check and for
// items without an engine). 0 when nothing was started, else the window's
// result (1 ended, 2 stopped by the user).
int RecoverChecked(QWidget* owner, const std::vector<ScanSource*>& sources, std::vector<RecoveryItem> items,
                   const QString& destination = {});
// The preview's recovery of the one record it shows, the same way, in the
// smaller window (450 x 250). The item's engine may be left empty.
int RecoverPreviewed(QWidget* owner, const std::vector<ScanSource*>& sources, const RecoveryItem& item);

}  // namespace selvane::app
