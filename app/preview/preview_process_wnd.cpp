/*
 * Runs a modal progress window whose worker thread reads a record through the engine into the
 * shared PreviewData, then converts or decodes it. ProgressGate carries progress and cancellation
 * between the threads. The worker posts its updates and its final close to the UI thread as queued
 * calls, and AskCancel and Finish make sure the window closes only once, after the join, with
 * kCloseOk or kCloseCancel.
 */
#include "app/preview/preview_process_wnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <chrono>

#include "app/media_players.h"
#include "app/preview/picture_view.h"
#include "app/preview/preview_display.h"
#include "platform/user_folders.h"
#include "results/categories.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
namespace {

using ui::Message;

// A player that was just ended may still hold the temporary file for a moment.
constexpr auto kPlayerReleaseWait = std::chrono::milliseconds(1000);

// The first bytes of a file (never through a link), into the buffer; the count read.
uint32_t ReadHead(const std::string& path, std::vector<uint8_t>& buffer, uint32_t limit) {
  // With O_NOFOLLOW, a link at the path makes the open fail, and the count is 0.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  uint32_t done = 0;
  while (done < limit) {
    const ssize_t n = ::read(fd, buffer.data() + done, limit - done);
    // A signal retries the read; an error or end of file keeps the bytes read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += uint32_t(n);
  }
  ::close(fd);
  return done;
}

}  // namespace

CPreviewProcessWnd::CPreviewProcessWnd(QWidget* owner, IFileRecoveryParse* engine, const ScanLogRecord& record,
                                       PreviewData& data, bool playersEnded)
    : CPopUpWnd(QStringLiteral("PreviewProcessWnd.xml"), owner, 450, 250),
      engine_(engine),
      record_(record),
      data_(data),
      playersEnded_(playersEnded) {
  setObjectName(QStringLiteral("UIPreviewProcessWnd"));
}

CPreviewProcessWnd::~CPreviewProcessWnd() {
  // This runs only if Finish did not join. Cancelling lets the worker stop at its next report
  // before the join.
  if (!worker_.joinable()) return;
  gate_.Cancel();
  worker_.join();
}

int CPreviewProcessWnd::Run() { return ShowModal(); }

void CPreviewProcessWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("PreviewProcessWnd"));
  setWindowTitle(ui::ControlText(Control(QStringLiteral("title"))));
  const QString name = RecordName(record_);
  ui::SetControlText(Control(QStringLiteral("FileName")), name);
  ui::SetControlText(Control(QStringLiteral("stage")), QStringLiteral("%1 %2").arg(Message("MSG0902"), name));
  // The worker posts back to this window, and the destructor or Finish joins it, so the window
  // outlives the thread.
  worker_ = std::thread([this] { Work(); });
}

void CPreviewProcessWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick &&
      (notification.sender == QLatin1String("closebtn") || notification.sender == QLatin1String("CancelBtn") ||
       notification.sender == QLatin1String("cancelbtn"))) {
    AskCancel();
    return;
  }
  CPopUpWnd::Notify(notification);
}

void CPreviewProcessWnd::reject() { AskCancel(); }

void CPreviewProcessWnd::AskCancel() {
  if (gate_.finished() || closed_) return;  // the finished worker closes the window
  asking_ = true;
  const bool confirmed = gate_.AskCancel(
      [this] { return ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG0903")) == ui::kCloseOk; });
  if (confirmed) {
    // The read stops at its next report; a conversion under way runs to its
    // own time limit. The window keeps painting meanwhile, without input.
    while (!gate_.finished()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    asking_ = false;
    // asking_ must be cleared first, because Finish returns without closing while it is set.
    Finish(ui::kCloseCancel);
    return;
  }
  asking_ = false;
  if (gate_.finished()) {
    Finish(ui::kCloseOk);  // it ended while the question was open
  }
}

void CPreviewProcessWnd::Finish(int code) {
  if (closed_ || asking_) return;  // while the question is open, the answer decides
  closed_ = true;
  // Every caller comes after gate_.MarkFinished, so the join waits only for the worker's last
  // steps.
  if (worker_.joinable()) worker_.join();
  done(code);
}

bool CPreviewProcessWnd::Cancelled() { return !gate_.Proceed(); }

int32_t CPreviewProcessWnd::OnProgress(int32_t percent) {
  // Work treats kScanStopCode as a stop.
  if (!gate_.Proceed()) return kScanStopCode;
  if (!gate_.Due(percent == 100)) return 0;
  // Widgets are touched only on the UI thread, through this queued call.
  QMetaObject::invokeMethod(
      this,
      [this, percent] {
        ui::SetControlText(Control(QStringLiteral("percent")), QStringLiteral("%1 %2%").arg(Message("MSG0901")).arg(percent));
        if (auto* bar = Control<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
      },
      Qt::QueuedConnection);
  return 0;
}

void CPreviewProcessWnd::Work() {
  data_.Reset(record_);
  // Ended players may still hold the file: the worker waits up to one second, checking for a
  // cancel every 50 ms.
  if (data_.isMedia && playersEnded_) {
    const auto until = std::chrono::steady_clock::now() + kPlayerReleaseWait;
    while (std::chrono::steady_clock::now() < until && !Cancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (data_.isDocument)
    data_.view = CreateDocumentView(QString::fromStdString(LowerExtension(record_.NameView())),
                                    QString::fromStdString(ScanLogRoot()));
  ResultCode rc = kInvalidParameter;
  if (engine_ && !Cancelled()) {
    rc = engine_->ReadItemData(record_, data_.tempPath, std::span<uint8_t>(data_.data.data(), data_.capacity),
                               data_.size, [this](int32_t percent, ResultCode) { return OnProgress(percent); });
  } else {
    // With no engine, or after a cancel, rc stays kInvalidParameter and nothing is read. Prepare
    // then finds tempPath empty and shows 0 bytes.
    data_.size = 0;
  }
  if (rc != kScanStopCode && !Cancelled()) Prepare();
  const bool stopped = rc == kScanStopCode || Cancelled();
  // MarkFinished follows the last write to data_, so the UI thread may use it once finished() is
  // true.
  gate_.MarkFinished();
  QMetaObject::invokeMethod(
      this, [this, stopped] { Finish(stopped ? ui::kCloseCancel : ui::kCloseOk); }, Qt::QueuedConnection);
}

void CPreviewProcessWnd::Prepare() {
  PreviewData& d = data_;
  const auto showHead = [&d] {
    d.size = ReadHead(d.tempPath, d.data, kDocumentFallbackBytes);
    d.kind = PreviewKind::Bytes;
  };
  if (d.tempPath.empty()) {
    d.kind = PreviewKind::Bytes;  // the data is in memory (all that could be read)
    return;
  }
  if (d.isMedia) {
    d.kind = PreviewKind::Media;
    return;
  }
  const QString path = QString::fromStdString(d.tempPath);
  if (d.view) {
    QString text;
    // When the converter fails, the first 8192 bytes of the file are shown instead.
    if (d.view->Convert(path, text) != 0) return showHead();
    if (d.isPdf) {
      d.kind = PreviewKind::Picture;
      // For a PDF, the converter writes a picture to the shared tmp.jpg, which is shown instead of
      // text; a null picture shows the fallback.
      d.picture = DecodePicture(QString::fromStdString(ScanLogRoot()) + QStringLiteral("/tmp.jpg"));
      return;
    }
    d.kind = PreviewKind::Text;
    d.text = std::move(text);
    return;
  }
  // A document without a converter, and a picture format no reader knows, show their bytes.
  if (d.isDocument) return showHead();
  // Only psd is checked against Qt's readers. Other unknown formats reach DecodePicture, which
  // gives a null image.
  if (LowerExtension(d.record.NameView()) == "psd" && !CanDecodeFormat("psd")) return showHead();
  d.kind = PreviewKind::Picture;
  d.picture = DecodePicture(path);
}

int PreparePreview(QWidget* owner, IFileRecoveryParse* engine, const ScanLogRecord& record, PreviewData& data) {
  // A new media preview ends the players earlier previews started (only those).
  const bool playersEnded = IsMediaExtension(ExtensionOf(record.NameView())) && MediaPlayers::Instance().EndAll() > 0;
  CPreviewProcessWnd window(owner, engine, record, data, playersEnded);
  return window.Run();
}

}  // namespace selvane::app
