/*
 * Checks a proposed image destination and runs the copy of a sector range into an image file.
 * OnWindowInit starts a worker thread running Work, which calls CopyDiskToImage. The copy's
 * progress callback asks the shared gate whether to go on and whether an update is due, and it
 * posts the UI updates back to the window's thread as queued calls. When the copy returns, the
 * worker marks the gate finished and posts the result text, and the Finish button turns the result
 * into the dialog's close code. The destructor cancels the gate and joins the worker before the
 * window's members go away.
 */
#include "app/create_image_process_wnd.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <filesystem>


#include "platform/mounts.h"
#include "results/formatting.h"
#include "storage/image_destination.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
namespace {

constexpr uint64_t kFat32Largest = 0xFFFFFFFFull;  // bytes of the largest file FAT32 holds
constexpr uint64_t kFatLargest = 0x7FFFFFFFull;    // of FAT12/16 as the msdos driver writes it

using ui::Message;

}  // namespace

QString ImageDestinationProblem(int32_t driveNumber, uint64_t bytes, const std::string& imagePath) {
  // A destination that conflicts with the drive being copied is refused before any file system
  // check.
  if (CheckImageDestination(driveNumber, imagePath).conflict != DestinationConflict::None)
    return QStringLiteral("MSG0218");
  const std::string folder = std::filesystem::path(imagePath).parent_path().string();
  // A bare file name has an empty parent, so the mount of the current folder is used; when no
  // mount is found, no further checks are made.
  const auto mount = FindMountOfPath(folder.empty() ? "." : folder);
  if (!mount) return {};
  // fusefat serves every FAT kind under one type name: the FAT32 limit holds for all of them.
  if ((mount->fsType == "vfat" || mount->fsType == "fuse.fusefat") && bytes > kFat32Largest)
    return QStringLiteral("MSG0220");
  // For example, a 3 GiB image (3221225472 bytes) passes on vfat, whose limit is 4294967295, but
  // fails here on msdos, whose limit is 2147483647.
  if ((mount->fsType == "msdos" || mount->fsType == "fat") && bytes > kFatLargest) return QStringLiteral("MSG0219");
  uint64_t total = 0, free = 0;
  // Only a successful space query can refuse the destination; when the query fails, the
  // destination is accepted.
  if (GetMountSpace(mount->mountPoint, total, free) == kSuccess && free < bytes) return QStringLiteral("MSG0221");
  return {};
}

CCreateImageProcessWnd::CCreateImageProcessWnd(QWidget* owner, int32_t driveNumber, uint64_t firstSector,
                                               uint64_t sectorCount, std::string imagePath)
    : CPopUpWnd(QStringLiteral("CreateImageProcessWnd.xml"), owner, 450, 260),
      driveNumber_(driveNumber),
      firstSector_(firstSector),
      sectorCount_(sectorCount),
      imagePath_(std::move(imagePath)) {
  setObjectName(QStringLiteral("UICreateImageProcessWnd"));
  setEscapeCode(0);
}

CCreateImageProcessWnd::~CCreateImageProcessWnd() {
  // The gate is cancelled and the worker joined, so the thread has ended before the members it
  // uses are destroyed.
  gate_.Cancel();
  if (worker_.joinable()) worker_.join();
}

int CCreateImageProcessWnd::Run() { return ShowModal(); }

void CCreateImageProcessWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("CreateImageWnd"));
  setWindowTitle(ui::ControlText(Control(QStringLiteral("title"))));
  ui::SetControlText(Control(QStringLiteral("stage")),
                     QStringLiteral("%1 %2").arg(Message("MSG0302"), QString::fromStdString(imagePath_)));
  if (auto* skip = Control<QCheckBox>(QStringLiteral("skipbad"))) {
    // The box's state is read once before the worker starts, and later toggles go into the atomic
    // that the progress callback reads.
    skipBad_ = skip->isChecked();
    connect(skip, &QCheckBox::toggled, this, [this](bool on) { skipBad_ = on; });
  }
  worker_ = std::thread([this] { Work(); });
}

void CCreateImageProcessWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick) {
    if (notification.sender == QLatin1String("FinishBtn")) {
      // Success gives kCloseOk, a user stop (kScanStopCode) gives kCloseCancel, and any other code
      // gives kCloseFailed.
      done(result_ == kSuccess ? ui::kCloseOk : result_ == kScanStopCode ? ui::kCloseCancel : ui::kCloseFailed);
      return;
    }
    if (notification.sender == QLatin1String("closebtn") || notification.sender == QLatin1String("cancelbtn")) {
      AskCancel();
      return;
    }
  }
  CPopUpWnd::Notify(notification);
}

void CCreateImageProcessWnd::reject() { AskCancel(); }

void CCreateImageProcessWnd::AskCancel() {
  // Once the copy has ended, the close button, the cancel button and Escape all act as Finish
  // instead of asking.
  if (gate_.finished()) {
    Notify({ui::notify::kClick, QStringLiteral("FinishBtn")});
    return;
  }
  // A confirmed cancel stops the copy at its next chunk; the worker then shows the end.
  gate_.AskCancel(
      [this] { return ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG0306")) == ui::kCloseOk; });
}

void CCreateImageProcessWnd::Work() {
  ImageCopyJob job;
  job.skipBad = skipBad_;
  const ResultCode rc = CopyDiskToImage(
      job, driveNumber_, firstSector_, sectorCount_, imagePath_,
      [this, &job](int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft) -> int32_t {
        // Returning kScanStopCode asks the copy to stop; the finishing code below treats that
        // result code as a user stop.
        if (!gate_.Proceed()) return kScanStopCode;
        job.skipBad = skipBad_;  // the box as it is now, for the chunks to come
        // When the gate finds no update due, the UI is left as it is but the copy goes on; the 100
        // percent report is flagged to Due.
        if (!gate_.Due(percent == 100)) return 0;
        // Widgets are changed only on the window's thread: the values are captured by copy and the
        // lambda is queued there.
        QMetaObject::invokeMethod(
            this,
            [this, percent, done, total, secondsLeft] {
              if (auto* bar = Control<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
              ui::SetControlText(Control(QStringLiteral("percent")),
                                 QStringLiteral("%1 %2%").arg(Message("MSG0301")).arg(percent));
              ui::SetControlText(Control(QStringLiteral("time")),
                                 secondsLeft == -1 ? Message("MSG0304")
                                                   : QStringLiteral("%1 %2").arg(Message("MSG0305"),
                                                                                QString::fromStdString(FormatDuration(secondsLeft))));
              ui::SetControlText(Control(QStringLiteral("sectors")),
                                 QStringLiteral("%1 %2 / %3")
                                     .arg(Message("MSG0303"), QLocale().toString(qulonglong(done)),
                                          QLocale().toString(qulonglong(total))));
            },
            Qt::QueuedConnection);
        return 0;
      });
  // The skipped count is copied out of the local job, because the queued lambda runs after Work
  // has returned.
  const uint64_t skipped = job.sectorsSkipped;
  // The gate is marked finished before the result is posted, so a cancel request from then on goes
  // straight to Finish.
  gate_.MarkFinished();
  QMetaObject::invokeMethod(
      this,
      [this, rc, skipped] {
        result_ = rc;
        sectorsSkipped_ = skipped;
        QString text;
        if (rc == kSuccess)
          text = skipped == 0 ? Message("MSG0223") : Message("MSG0224").replace(QStringLiteral("%d"), QString::number(skipped));
        else if (rc == kScanStopCode)
          text = Message("MSG0225");
        else
          text = Message("MSG0217") + QStringLiteral(" (") + QString::fromStdString(PlatformMessage(rc)) + QLatin1Char(')');
        if (auto* label = Control<QLabel>(QStringLiteral("result"))) {
          label->setText(text);
          label->show();
        }
        // Finish replaces Cancel only here, after result_ has been set, so Finish always maps the
        // final result.
        if (QWidget* finish = Control(QStringLiteral("FinishBtn"))) finish->show();
        if (QWidget* cancel = Control(QStringLiteral("cancelbtn"))) cancel->hide();
      },
      Qt::QueuedConnection);
}

}  // namespace selvane::app
