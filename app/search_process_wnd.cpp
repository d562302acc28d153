/*
 * Runs a modal search over scanned sources on a worker thread while the window shows its progress.
 * OnWindowInit starts the worker. For each source the worker posts the stage text, hooks
 * OnProgress into the engine, lets QueryCategory append to results_ and then unhooks it. Every
 * control update reaches the window thread through a queued invokeMethod. Cancelling goes through
 * AskCancel, which waits until gate_ reports the worker finished before it closes.
 */
#include "app/search_process_wnd.h"

#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include "results/file_names.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
using ui::Message;

CSearchProcessWnd::CSearchProcessWnd(QWidget* owner, std::vector<std::shared_ptr<ScanSource>> sources,
                                     std::string filter, std::vector<ScanLogRecord>& results)
    : CPopUpWnd(QStringLiteral("SearchProcessWnd.xml"), owner, 450, 220),
      sources_(std::move(sources)),
      filter_(std::move(filter)),
      results_(results) {
  setObjectName(QStringLiteral("UISearchProcessWnd"));
  setWindowTitle(Message("MSG1209"));
}

CSearchProcessWnd::~CSearchProcessWnd() {
  // A window closed from outside still lets the worker end before it goes.
  gate_.Cancel();
  // The thread is not joinable when OnWindowInit never ran.
  if (worker_.joinable()) worker_.join();
  // The engines are shared and may outlive the window, so their callbacks into this object are
  // removed.
  for (const auto& source : sources_)
    if (source->engine) source->engine->SetSearchProgress(nullptr);
}

QString CSearchProcessWnd::StageText(const ScanSource& source) {
  if (source.kind == ScanSource::Kind::Image)
    return Message("MSG1203").replace(QLatin1String("%s"), QString::fromStdString(FileNameOfPath(source.imagePath)));
  const std::string& device = source.partition.devicePath;
  // A partition without a device path is named by its volume id number.
  const std::string name = device.empty() ? std::to_string(source.partition.volumeId) : FileNameOfPath(device);
  return Message("MSG1202").replace(QLatin1String("%c"), QString::fromStdString(name));
}

void CSearchProcessWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("SearchProcessWnd"));
  ShowProgress(0);
  worker_ = std::thread([this] { Work(); });
}

void CSearchProcessWnd::Work() {
  for (const auto& source : sources_) {
    // The first source without an engine ends the loop, and later sources are skipped.
    if (gate_.cancelled() || !source->engine) break;
    // The text is built on the worker and captured by value, so only the window thread touches the
    // control.
    QMetaObject::invokeMethod(this, [this, text = StageText(*source)] {
      ui::SetControlText(Control(QStringLiteral("stage")), text);
    }, Qt::QueuedConnection);
    // Reset for each engine so that its first report is always shown. For example, a report of 100
    // is still shown when the previous engine also ended at 100.
    lastPercent_ = -1;
    source->engine->SetSearchProgress([this](int32_t percent) { return OnProgress(percent); });
    const ResultCode rc = source->engine->QueryCategory(filter_, results_);
    source->engine->SetSearchProgress(nullptr);
    // kScanStopCode comes back when OnProgress refused to proceed, so the remaining sources are
    // not searched.
    if (rc == kScanStopCode) break;
  }
  // This is marked before the close is posted, so AskCancel's wait ends and its early return holds
  // from here on.
  gate_.MarkFinished();
  emit searchFinished();
  QMetaObject::invokeMethod(this, [this] {
    // After a cancel, AskCancel closes the window itself with kCloseCancel.
    if (!gate_.cancelled()) done(ui::kCloseOk);
  }, Qt::QueuedConnection);
}

int32_t CSearchProcessWnd::OnProgress(int32_t percent) {
  if (!gate_.Proceed()) return kScanStopCode;
  // Only changes are posted, so an engine that reports the same percent many times does not flood
  // the event queue.
  if (percent != lastPercent_) {
    lastPercent_ = percent;
    QMetaObject::invokeMethod(this, [this, percent] { ShowProgress(percent); }, Qt::QueuedConnection);
  }
  return 0;
}

void CSearchProcessWnd::ShowProgress(int percent) {
  ui::SetControlText(Control(QStringLiteral("percent")),
                     QStringLiteral("%1 %2%").arg(Message("MSG1204")).arg(percent));
  if (auto* bar = Control<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
}

void CSearchProcessWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick &&
      (notification.sender == QLatin1String("closebtn") || notification.sender == QLatin1String("cancelbtn"))) {
    AskCancel();
    return;
  }
  CPopUpWnd::Notify(notification);
}

void CSearchProcessWnd::reject() { AskCancel(); }

void CSearchProcessWnd::AskCancel() {
  if (gate_.finished()) return;  // the worker's own close is on its way
  if (!gate_.AskCancel(
          [this] { return ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG1205")) == ui::kCloseOk; }))
    return;
  // The engine stops at its next report; what it appended stays.
  while (!gate_.finished()) QThread::msleep(50);
  done(ui::kCloseCancel);
}

}  // namespace selvane::app
