// The disk image window: copies a drive or a partition sector by sector into
// an image file on a worker thread, with progress and cancel (the copy waits
// while the question is open); unreadable sectors are written as zeros while
// the user leaves that box checked, and their count is shown at the end. Also
// the checks of a proposed image path.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "app/progress_gate.h"
#include "storage/image_copy.h"
#include "ui/popup_window.h"

namespace selvane::app {

// What is wrong with writing an image of bytes bytes of drive driveNumber to
// imagePath: "MSG0218" (it lies on the drive copied), "MSG0220" / "MSG0219"
// (a FAT32 / FAT file system that cannot hold a file that large), "MSG0221"
// (not enough free space); empty when nothing is.
QString ImageDestinationProblem(int32_t driveNumber, uint64_t bytes, const std::string& imagePath);

class CCreateImageProcessWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  CCreateImageProcessWnd(QWidget* owner, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                         std::string imagePath);
  ~CCreateImageProcessWnd() override;

  // Copies, then waits for "Finish": 1 when the image was made, 2 when the user
  // stopped the copy, 3 when it failed (the caller shows "MSG0217").
  int Run();
  ResultCode result() const { return result_; }
  uint64_t sectorsSkipped() const { return sectorsSkipped_; }

 protected:
  void OnWindowInit() override;
  void Notify(const ui::Notification& notification) override;

 public slots:
  void reject() override;

 private:
  void Work();
  void AskCancel();

  int32_t driveNumber_;
  uint64_t firstSector_;
  uint64_t sectorCount_;
  std::string imagePath_;
  std::thread worker_;
  // The worker waits at its next report while the cancel question is open.
  ProgressGate gate_;
  // The "skipbad" box: read when the copy starts and after every chunk.
  std::atomic<bool> skipBad_{true};
  ResultCode result_ = kSuccess;
  uint64_t sectorsSkipped_ = 0;
};

}  // namespace selvane::app
