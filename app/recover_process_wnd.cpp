/*
 * Runs recovery of the given items on a worker thread and reflects it in a modal window. Progress
 * and per-file results are posted to the UI thread as queued calls, and the counters are atomics
 * written by the worker. The gate holds the worker while the cancel question is open and records
 * when the worker has ended. The free functions pick and check the destination folder before the
 * window is built.
 */
#include "app/recover_process_wnd.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTreeView>
#include <QUrl>

#include "platform/output_files.h"
#include "recovery/destination_rules.h"
#include "recovery/recovery_run.h"
#include "storage/source_use.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
namespace {

using ui::Message;

// Fills each "%d" of a format in turn.
QString FillNumbers(QString format, std::initializer_list<uint32_t> values) {
  // Each value replaces the first remaining "%d": "%d of %d" with {3, 10} gives "3 of 10"; values
  // beyond the last "%d" are dropped.
  for (const uint32_t value : values) {
    const qsizetype at = format.indexOf(QStringLiteral("%d"));
    if (at < 0) break;
    format.replace(at, 2, QString::number(value));
  }
  return format;
}

IFileRecoveryParse* EngineOf(const std::vector<ScanSource*>& sources, const ScanLogRecord& record) {
  // Sources without an engine are passed over, so an item stays without an engine when its only
  // match has none.
  for (const ScanSource* source : sources)
    if (source->engine && source->SourceId() == record.VolumeLetter) return source->engine.get();
  return nullptr;
}

ResolvedSource ResolvedSourceOf(const ScanSource& source) {
  ResolvedSource resolved;
  if (source.kind == ScanSource::Kind::Image) {
    resolved.kind = SourceKind::Image;
    resolved.path = resolved.imagePath = source.imagePath;
    return resolved;
  }
  resolved.kind = SourceKind::Partition;
  resolved.path = source.partition.devicePath;
  resolved.driveNumber = source.partition.diskNumber;
  resolved.driveName = source.partition.diskName;
  resolved.firstSector = source.partition.firstSector;
  resolved.sectorCount = source.partition.sectorCount;
  return resolved;
}

}  // namespace

CRecoverProcessWnd::CRecoverProcessWnd(QWidget* owner, const std::vector<ScanSource*>& sources,
                                       std::vector<RecoveryItem> items, std::string destination, int width)
    : CPopUpWnd(QStringLiteral("RecoverProcessWnd.xml"), owner, width, 250),
      items_(std::move(items)),
      destination_(DestinationText(destination)),
      initialSize_(width, 250) {
  // Items that already carry an engine keep it; only empty ones are looked up by VolumeLetter.
  for (RecoveryItem& item : items_)
    if (!item.engine) item.engine = EngineOf(sources, item.record);
  setObjectName(QStringLiteral("UIRecoverProcessWnd"));
  setEscapeCode(0);
  // Column 0 holds the file and stretches; column 1 holds the status and takes its text's width.
  details_.setColumnCount(2);
  if (auto* list = Control<QTreeView>(QStringLiteral("DetailList"))) {
    list->setModel(&details_);
    list->setHeaderHidden(true);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  }
}

// Cancel makes the worker's next Proceed return false, so the join ends instead of waiting for the
// whole run.
CRecoverProcessWnd::~CRecoverProcessWnd() {
  if (!worker_.joinable()) return;
  gate_.Cancel();
  worker_.join();
}

int CRecoverProcessWnd::Run() { return ShowModal(); }

QString CRecoverProcessWnd::ChooseDestination(QWidget* owner) {
  QString folder = QFileDialog::getExistingDirectory(owner, QStringLiteral("Select location for recovery"));
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder;
}

bool CRecoverProcessWnd::IsOnScannedSource(const std::vector<ScanSource*>& sources, const std::string& folder) {
  for (const ScanSource* source : sources) {
    // Only sources holding an engine are checked, and an empty folder is treated as the root.
    if (!source->engine) continue;
    for (const std::string& mountPoint : SourceUseOf(ResolvedSourceOf(*source)).mountPoints)
      if (IsBelow(folder.empty() ? "/" : folder, mountPoint)) return true;
  }
  return false;
}

void CRecoverProcessWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("RecoverProcessWnd"));
  setWindowTitle(ui::ControlText(Control(QStringLiteral("title"))));
  ShowCounts();
  // The worker starts last, after the texts and counts are set, because its queued calls update
  // these controls.
  worker_ = std::thread([this] { Work(); });
}

void CRecoverProcessWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick) {
    const QString& name = notification.sender;
    if (name == QLatin1String("OpenBtn")) {
      // An empty destination opens the root instead.
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(destination_.empty() ? "/" : destination_)));
      return;
    }
    if (name == QLatin1String("FinishBtn")) {
      done(ui::kCloseOk);
      return;
    }
    if (name == QLatin1String("DetailBtn")) {
      ToggleDetails();
      return;
    }
    if (name == QLatin1String("closebtn") || name == QLatin1String("CancelBtn")) {
      AskCancel();
      return;
    }
  }
  CPopUpWnd::Notify(notification);
}

void CRecoverProcessWnd::reject() { AskCancel(); }

void CRecoverProcessWnd::ToggleDetails() {
  QWidget* list = Control(QStringLiteral("DetailList"));
  detailShown_ = !detailShown_;
  if (detailShown_) {
    // Showing the list grows the window by 150 x 300; hiding it returns to the size from
    // construction rather than shrinking, so repeated toggles do not drift.
    resize(width() + 150, height() + 300);
  } else {
    resize(initialSize_);
  }
  if (list) list->setVisible(detailShown_);
  CentreOnOwner();
}

void CRecoverProcessWnd::AskCancel() {
  // Once the worker has marked its end, closing is not a cancel and the window ends with the OK
  // code.
  if (gate_.finished()) {
    done(ui::kCloseOk);
    return;
  }
  if (!gate_.AskCancel(
          [this] { return ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG1103")) == ui::kCloseOk; }))
    return;
  worker_.join();  // the worker never waits for this thread
  done(ui::kCloseCancel);
}

bool CRecoverProcessWnd::OnProgress(const std::string& path, int32_t percent) {
  // Returns true only when the gate says stop; while the question is open this call blocks inside
  // Proceed.
  if (!gate_.Proceed()) return true;
  // percent 100 forces the report past the throttle, so the last value is always shown.
  if (!gate_.Due(percent == 100)) return false;
  // The path is copied into a QString captured by value, since the queued call runs after this
  // call has returned.
  const QString current = QString::fromStdString(path);
  QMetaObject::invokeMethod(
      this,
      [this, current, percent] {
        if (auto* bar = Control<QProgressBar>(QStringLiteral("progress"))) bar->setValue(percent);
        ui::SetControlText(Control(QStringLiteral("current")), current);
        ui::SetControlText(Control(QStringLiteral("percent")),
                           QStringLiteral("%1 %2%").arg(Message("MSG1101")).arg(percent));
      },
      Qt::QueuedConnection);
  return false;
}

void CRecoverProcessWnd::OnResult(const std::string& path, ResultCode result) {
  // Counted on the worker before the row is queued, so the counts shown may run ahead of the rows
  // listed.
  ++processed_;
  if (result != kSuccess) ++failed_;
  const QString file = QString::fromStdString(path);
  const QString status = result == kSuccess ? QStringLiteral("Success") : QString::fromStdString(PlatformMessage(result));
  QMetaObject::invokeMethod(
      this,
      [this, file, status, result] {
        QList<QStandardItem*> row{new QStandardItem(file), new QStandardItem(status)};
        row[1]->setTextAlignment(Qt::AlignCenter);
        for (QStandardItem* item : row) item->setEditable(false);
        // Failures go to the top in red and successes to the end, so failures stay together above
        // every success.
        if (result == kSuccess) {
          details_.appendRow(row);
        } else {
          for (QStandardItem* item : row) item->setForeground(QColor(0xFF, 0, 0));
          details_.insertRow(0, row);
        }
        ShowCounts();
      },
      Qt::QueuedConnection);
}

void CRecoverProcessWnd::ShowCounts() {
  // The atomics are read once, so the success count processed - failed comes from one pair.
  // MSG1102's four "%d" take, in order: processed, total items, succeeded, failed.
  const uint32_t processed = processed_, failed = failed_;
  ui::SetControlText(Control(QStringLiteral("recovered")),
                     FillNumbers(Message("MSG1102"), {processed, uint32_t(items_.size()), processed - failed, failed}));
}

void CRecoverProcessWnd::Work() {
  RecoveryTally tally;
  const ResultCode rc = RunRecovery(
      items_, destination_, [this](const std::string& path, ResultCode result) { OnResult(path, result); },
      [this](const std::string& path, int32_t percent) { return OnProgress(path, percent); }, tally);
  // Records without an engine count as failed without a row.
  processed_ = tally.processed;
  // Set before MarkFinished, so a close after the end sees the final tally.
  failed_ = tally.failed;
  // From here on AskCancel closes with OK instead of asking.
  gate_.MarkFinished();
  if (rc == kScanStopCode) return;  // the cancel handler closes the window
  QMetaObject::invokeMethod(
      this,
      [this] {
        ShowCounts();
        // The final counts, a Finish button in place of Cancel, and the window stays open until
        // the user closes it.
        if (QWidget* finish = Control(QStringLiteral("FinishBtn"))) finish->show();
        if (QWidget* cancel = Control(QStringLiteral("CancelBtn"))) cancel->hide();
      },
      Qt::QueuedConnection);
}

namespace {

int RecoverWithDestination(QWidget* owner, const std::vector<ScanSource*>& sources, std::vector<RecoveryItem> items,
                           QString folder, int width) {
  // An empty given folder means the user picks one; a cancelled pick starts nothing and returns 0.
  if (folder.isEmpty()) folder = CRecoverProcessWnd::ChooseDestination(owner);
  if (folder.isEmpty()) return 0;
  // A destination on a scanned source needs confirmation; declining returns 0 without building the
  // window.
  if (CRecoverProcessWnd::IsOnScannedSource(sources, folder.toStdString()) &&
      ui::ShowMessageBox(ui::MessageBoxKind::Confirm, owner, Message("MSG0805")) != ui::kCloseOk)
    return 0;
  // The window lives on this stack frame; Run blocks until it closes, and its destructor stops and
  // joins any worker still running.
  CRecoverProcessWnd window(owner, sources, std::move(items), folder.toStdString(), width);
  return window.Run();
}

}  // namespace

int RecoverChecked(QWidget* owner, const std::vector<ScanSource*>& sources, std::vector<RecoveryItem> items,
                   const QString& destination) {
  // Checked files use the wider 500-pixel window.
  return RecoverWithDestination(owner, sources, std::move(items), destination, 500);
}

int RecoverPreviewed(QWidget* owner, const std::vector<ScanSource*>& sources, const RecoveryItem& item) {
  // A single item with an empty folder, so the user is always asked for the destination.
  return RecoverWithDestination(owner, sources, {item}, {}, 450);
}

}  // namespace selvane::app
