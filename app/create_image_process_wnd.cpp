#include "app/create_image_process_wnd.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <filesystem>

#include "app/steady_ms.h"

#include "platform/mounts.h"
#include "results/formatting.h"
#include "storage/image_destination.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
namespace {

constexpr int64_t kProgressIntervalMs = 100;
constexpr uint64_t kFat32Largest = 0xFFFFFFFFull;  // bytes of the largest file FAT32 holds
constexpr uint64_t kFatLargest = 0x7FFFFFFFull;    // of FAT12/16 as the msdos driver writes it

using ui::Message;

}  // namespace

QString ImageDestinationProblem(int32_t driveNumber, uint64_t bytes, const std::string& imagePath) {
  if (CheckImageDestination(driveNumber, imagePath).conflict != DestinationConflict::None)
    return QStringLiteral("MSG0218");
  const std::string folder = std::filesystem::path(imagePath).parent_path().string();
  const auto mount = FindMountOfPath(folder.empty() ? "." : folder);
  if (!mount) return {};
  if (mount->fsType == "vfat" && bytes > kFat32Largest) return QStringLiteral("MSG0220");
  if ((mount->fsType == "msdos" || mount->fsType == "fat") && bytes > kFatLargest) return QStringLiteral("MSG0219");
  uint64_t total = 0, free = 0;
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
  cancelRequested_ = true;
  if (worker_.joinable()) worker_.join();
}

int CCreateImageProcessWnd::Run() { return ShowModal(); }

void CCreateImageProcessWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("CreateImageWnd"));
  setWindowTitle(ui::ControlText(Control(QStringLiteral("title"))));
  ui::SetControlText(Control(QStringLiteral("stage")), QString::fromStdString(imagePath_));
  auto* skip = Control<QCheckBox>(QStringLiteral("skipbad"));
  const bool skipBad = !skip || skip->isChecked();
  if (skip) skip->setEnabled(false);  // read once: the copy is under way
  worker_ = std::thread([this, skipBad] { Work(skipBad); });
}

void CCreateImageProcessWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick) {
    if (notification.sender == QLatin1String("FinishBtn")) {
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
  if (workerFinished_) {
    Notify({ui::notify::kClick, QStringLiteral("FinishBtn")});
    return;
  }
  if (ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG0222")) != ui::kCloseOk) return;
  cancelRequested_ = true;
}

void CCreateImageProcessWnd::Work(bool skipBad) {
  ImageCopyJob job;
  job.skipBad = skipBad;
  const ResultCode rc = CopyDiskToImage(
      job, driveNumber_, firstSector_, sectorCount_, imagePath_,
      [this](int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft) -> int32_t {
        if (cancelRequested_) return kScanStopCode;
        const int64_t now = SteadyMs();
        if (now - lastShownMs_ < kProgressIntervalMs && percent != 100) return 0;
        lastShownMs_ = now;
        QMetaObject::invokeMethod(
            this,
            [this, percent, done, total, secondsLeft] {
              if (auto* bar = Control<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
              ui::SetControlText(Control(QStringLiteral("percent")),
                                 QStringLiteral("%1 %2%").arg(Message("MSG0704")).arg(percent));
              ui::SetControlText(Control(QStringLiteral("time")),
                                 secondsLeft == -1 ? Message("MSG0705")
                                                   : Message("MSG0708") + QString::fromStdString(FormatDuration(secondsLeft)));
              ui::SetControlText(Control(QStringLiteral("sectors")),
                                 QStringLiteral("%1 / %2").arg(QLocale().toString(qulonglong(done)),
                                                               QLocale().toString(qulonglong(total))));
            },
            Qt::QueuedConnection);
        return 0;
      });
  const uint64_t skipped = job.sectorsSkipped;
  workerFinished_ = true;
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
        if (QWidget* finish = Control(QStringLiteral("FinishBtn"))) finish->show();
        if (QWidget* cancel = Control(QStringLiteral("cancelbtn"))) cancel->hide();
      },
      Qt::QueuedConnection);
}

}  // namespace selvane::app
