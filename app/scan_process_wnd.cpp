#include "app/scan_process_wnd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QThread>
#include <QLocale>
#include <QProgressBar>
#include <cwctype>
#include <mutex>
#include <map>

#include "engine/professional_recovery.h"
#include "engine/recovery_factory.h"
#include "results/file_names.h"
#include "results/formatting.h"
#include "results/scan_history.h"
#include "storage/unreadable_ranges.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
namespace {

using ui::Message;

// The scan folder of each fast-scan engine still held by a source: when the
// source is scanned again, its engine goes and the folder with it.
std::mutex fastFoldersLock;
std::map<const IFileRecoveryParse*, std::string>& FastFolders() {
  static std::map<const IFileRecoveryParse*, std::string> folders;
  return folders;
}

void ForgetEngine(std::unique_ptr<IFileRecoveryParse>& engine) {
  if (!engine) return;
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(fastFoldersLock);
    auto it = FastFolders().find(engine.get());
    if (it != FastFolders().end()) {
      folder = it->second;
      FastFolders().erase(it);
    }
  }
  engine.reset();
  if (!folder.empty()) CScanHistory::Instance().RemoveScanFolder(folder);
}

// How the user knows the source: its device or image file.
QString SourceName(const ScanSource& source) {
  if (source.kind == ScanSource::Kind::Image) return QString::fromStdString(source.imagePath);
  if (!source.partition.devicePath.empty()) return QString::fromStdString(source.partition.devicePath);
  return QString::number(source.partition.volumeId);
}

}  // namespace

CScanProcessWnd::CScanProcessWnd(QWidget* owner, std::vector<ScanSource*> sources, ScanMode mode)
    : CPopUpWnd(QStringLiteral("ScanProcessWnd.xml"), owner, 450, 250), sources_(std::move(sources)), mode_(mode) {
  setObjectName(QStringLiteral("UIScanProcessWnd"));
  setEscapeCode(0);  // Enter and Escape do nothing here: only the cancel button stops a scan
}

CScanProcessWnd::~CScanProcessWnd() {
  if (worker_.joinable()) {
    gate_.Cancel();
    // The worker may be waiting for the UI thread (the resume question).
    while (!gate_.finished()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    worker_.join();
  }
}

int CScanProcessWnd::Run() {
  if (sources_.empty()) return ui::kCloseOk;
  // A modal loop of our own rather than exec(): the window hides while the
  // resume question is open, and hiding would end exec().
  CentreOnOwner();
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  show();
  loop.exec(QEventLoop::DialogExec);
  return result();
}

QString CScanProcessWnd::TimeText(int32_t secondsLeft) {
  if (secondsLeft == -1) return Message("MSG0705");
  return Message("MSG0708") + QString::fromStdString(FormatDuration(secondsLeft));
}

QString CScanProcessWnd::StageText(const ScanSource& source) {
  if (source.kind == ScanSource::Kind::Image)
    return Message("MSG0703") + QLatin1Char(' ') + QString::fromStdString(FileNameOfPath(source.imagePath));
  const uint16_t id = source.partition.volumeId;
  QString format = Message(std::iswalpha(id) ? "MSG0701" : "MSG0702");
  const QString value = std::iswalpha(id) ? QString(QChar(id)) : QString::number(id);
  // The language files write "%c" and "%d" for the one argument.
  return format.replace(QStringLiteral("%c"), value).replace(QStringLiteral("%d"), value);
}

void CScanProcessWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("ScanWnd"));
  setWindowTitle(ui::ControlText(Control(QStringLiteral("Title"))));
  worker_ = std::thread([this] { Work(); });
}

void CScanProcessWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick &&
      (notification.sender == QLatin1String("closebtn") || notification.sender == QLatin1String("cancelbtn"))) {
    AskCancel();
    return;
  }
  CPopUpWnd::Notify(notification);
}

void CScanProcessWnd::reject() { AskCancel(); }

void CScanProcessWnd::AskCancel() {
  if (closing_ || gate_.finished()) return;
  // A confirmed cancel: the engine stops at its next report and the worker
  // closes the window, so the main window shows what was found so far.
  if (gate_.AskCancel(
          [this] { return ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG0709")) == ui::kCloseOk; }))
    stopped_ = true;
}

int32_t CScanProcessWnd::OnProgress(int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t sectorsDone,
                                    uint64_t sectorsTotal, uint64_t filesFound) {
  if (!gate_.Proceed()) return kScanStopCode;
  const int32_t shown = percent * scale / 100;
  if (!gate_.Due(shown == 100)) return 0;
  const ScanProgress progress{shown, secondsLeft, sectorsDone, sectorsTotal, filesFound};
  QMetaObject::invokeMethod(this, [this, progress] { ShowProgress(progress); }, Qt::QueuedConnection);
  return 0;
}

void CScanProcessWnd::ShowProgress(const ScanProgress& progress) {
  ++progressUpdates_;
  if (auto* bar = Control<QProgressBar>(QStringLiteral("progress"))) bar->setValue(progress.percent);
  ui::SetControlText(Control(QStringLiteral("time")), TimeText(progress.secondsLeft));
  ui::SetControlText(Control(QStringLiteral("percent")),
                     QStringLiteral("%1 %2%").arg(Message("MSG0704")).arg(progress.percent));
  QWidget* sectors = Control(QStringLiteral("sectors"));
  QWidget* files = Control(QStringLiteral("totalfile"));
  if (progress.sectorsTotal != 0) {
    ui::SetControlText(sectors, QStringLiteral("%1 %2 / %3")
                                    .arg(Message("MSG0706"))
                                    .arg(QLocale().toString(qulonglong(progress.sectorsDone)))
                                    .arg(QLocale().toString(qulonglong(progress.sectorsTotal))));
    ui::SetControlText(files,
                       QStringLiteral("%1 %2").arg(Message("MSG0707")).arg(QLocale().toString(qulonglong(progress.filesFound))));
  }
  if (sectors) sectors->setVisible(progress.sectorsTotal != 0);
  if (files) files->setVisible(progress.sectorsTotal != 0);
}

bool CScanProcessWnd::AskResume() {
  // Asked over the main window with this window out of the way.
  QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::BlockingQueuedConnection);
  const int answer = ui::ShowMessageBox(ui::MessageBoxKind::Question, parentWidget(), Message("MSG1206"));
  QMetaObject::invokeMethod(this, [this] { show(); }, Qt::BlockingQueuedConnection);
  return answer == ui::kCloseOk;
}

void CScanProcessWnd::Work() {
  CScanHistory& history = CScanHistory::Instance();
  bool scannedOne = false;
  for (ScanSource* source : sources_) {
    const QString stage = StageText(*source);
    QMetaObject::invokeMethod(
        this, [this, stage] { ui::SetControlText(Control(QStringLiteral("stage")), stage); }, Qt::QueuedConnection);
    ForgetEngine(source->engine);
    // A fast scan starts in a fresh scan folder whose number is saved at once,
    // so that a command line run meanwhile does not take it too.
    if (mode_ == ScanMode::Fast) {
      history.BeginNewScan();
      history.SaveHistory();
    }
    const ScanFolders folders{mode_ == ScanMode::Fast ? history.GetScanFolder() : std::string(), &history};
    OpenedEngine opened;
    if (source->kind == ScanSource::Kind::Image) {
      opened = OpenRecoveryForImage(source->imagePath, source->imageNumber, mode_, folders);
    } else if (const auto drive = source->CurrentDriveNumber(); drive || source->partition.diskName.empty()) {
      opened = OpenRecoveryForDisk(drive.value_or(source->partition.diskNumber), source->partition.firstSector,
                                   source->partition.sectorCount, source->partition.volumeId, mode_, folders);
    }
    source->engine = std::move(opened.engine);
    if (!source->engine) {
      if (mode_ == ScanMode::Fast) {
        history.DropScanNumber();
        history.SaveHistory();
      }
      // What the earlier sources of this run found is kept and shown; this
      // one (a drive pulled between two partitions) is named as unread.
      if (scannedOne) {
        problems_.push_back({SourceName(*source), opened.result != kSuccess ? opened.result : kNotReady, 0});
        continue;
      }
      gate_.MarkFinished();
      QMetaObject::invokeMethod(this, [this] { Finish(ui::kCloseFailed); }, Qt::QueuedConnection);
      return;
    }
    scannedOne = true;
    if (CProfessionalRecovery* deep = opened.deepScan; deep && deep->CanResume()) {
      if (!AskResume()) deep->DiscardEarlierScan();
    }
    IFileRecoveryParse& engine = *source->engine;
    gate_.ResetThrottle();
    engine.SetCallbacks(
        [this](int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t sectorsDone, uint64_t sectorsTotal,
               uint64_t filesFound) {
          return OnProgress(percent, scale, secondsLeft, sectorsDone, sectorsTotal, filesFound);
        },
        nullptr, 100);
    ClearUnreadable();
    const ResultCode rc = engine.Scan("");
    engine.SetCallbacks(nullptr, nullptr, 100);
    const uint64_t unreadable =
        (opened.deepScan ? opened.deepScan->Unreadable() : UnreadableSoFar()).Summary(512).ranges;
    if ((rc != kSuccess && rc != kScanStopCode) || unreadable > 0)
      problems_.push_back({SourceName(*source), rc == kScanStopCode ? kSuccess : rc, unreadable});
    if (mode_ == ScanMode::Fast) {
      std::lock_guard<std::mutex> guard(fastFoldersLock);
      FastFolders()[&engine] = history.GetScanFolder();
    }
    if (rc == kScanStopCode) break;
  }
  gate_.MarkFinished();
  QMetaObject::invokeMethod(this, [this] {
        emit scanFinished();
        Finish(ui::kCloseOk);
      }, Qt::QueuedConnection);
}

void CScanProcessWnd::Finish(int code) {
  closing_ = true;
  if (worker_.joinable()) worker_.join();
  done(code);
}

}  // namespace selvane::app
