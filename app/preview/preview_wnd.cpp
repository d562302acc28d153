/*
 * Shows one prepared preview in a modal window that owns its PreviewData and can step through the
 * pictures of the main list, reusing that data for each record. OpenPreviewWindow prepares first,
 * then plays media or opens the window. Step prepares the target in place and redisplays only when
 * the preparation finished.
 */
#include "app/preview/preview_wnd.h"

#include <QTextEdit>

#include "app/preview/preview_display.h"
#include "app/preview/preview_process_wnd.h"
#include "app/recover_process_wnd.h"
#include "results/categories.h"
#include "ui/control_text.h"

namespace selvane::app {

CPreviewWnd::CPreviewWnd(QWidget* owner, std::unique_ptr<PreviewData> data, std::vector<ScanLogRecord> navigation,
                         EngineLookup engineFor, std::vector<ScanSource*> sources)
    : CPopUpWnd(QStringLiteral("PreviewWnd.xml"), owner, 600, 500),
      data_(std::move(data)),
      engineFor_(std::move(engineFor)),
      sources_(std::move(sources)) {
  setObjectName(QStringLiteral("UIPreviewWnd"));
  // Kept in the data so Step can find the current record in it.
  data_->navigation = std::move(navigation);
}

CPreviewWnd::~CPreviewWnd() = default;

int CPreviewWnd::Run() { return ShowModal(); }

void CPreviewWnd::OnWindowInit() {
  ApplyLanguageSection(QStringLiteral("PreviewWnd"));
  setWindowTitle(ui::ControlText(Control(QStringLiteral("title"))));
  Display();
}

void CPreviewWnd::Display() {
  ui::SetControlText(Control(QStringLiteral("FileName")), RecordName(data_->record));
  // Stepping goes through pictures, which are always read into a file.
  const bool stepping = !data_->tempPath.empty();
  for (const char* bar : {"PrevBar", "NextBar"})
    if (QWidget* w = Control(QLatin1String(bar))) w->setVisible(stepping);
  ShowPreview(Control<QTextEdit>(QStringLiteral("PreviewEdit")), *data_, QStringLiteral("\r\nCan not preview the picture!"),
              PictureSize::Full);
}

bool CPreviewWnd::Step(int direction) {
  const std::vector<ScanLogRecord>& list = data_->navigation;
  // A record missing from the list leaves nothing to step from.
  auto current = std::find_if(list.begin(), list.end(), [this](const ScanLogRecord& r) { return SameRecord(r, data_->record); });
  if (current == list.end()) return false;
  const ScanLogRecord* target = nullptr;
  for (auto at = current;;) {
    if (direction < 0) {
      if (at == list.begin()) break;
      --at;
    } else {
      if (++at == list.end()) break;
    }
    // Rows that are not pictures are skipped: from row 3, with row 4 text and row 5 a picture, +1
    // lands on row 5.
    if (ListContains(kPictureList, ExtensionOf(at->NameView()))) {
      target = &*at;
      break;
    }
  }
  if (!target) return false;
  const ScanLogRecord record = *target;
  // Preparation resets *data_, so after a stopped step the view stays empty.
  ClearPreview(Control<QTextEdit>(QStringLiteral("PreviewEdit")));
  // Any result other than kCloseOk returns false without redisplaying.
  if (PreparePreview(this, engineFor_ ? engineFor_(record) : nullptr, record, *data_) != ui::kCloseOk) return false;
  Display();
  return true;
}

void CPreviewWnd::Notify(const ui::Notification& notification) {
  if (notification.type == ui::notify::kClick) {
    const QString& name = notification.sender;
    if (name == QLatin1String("PrevBtn")) return void(Step(-1));
    if (name == QLatin1String("NextBtn")) return void(Step(+1));
    if (name == QLatin1String("RecoveryBtn")) return void(RecoverPreviewed(this, sources_, {engineFor_ ? engineFor_(data_->record) : nullptr, data_->record, {}}));
    if (name == QLatin1String("CancelBtn")) return done(ui::kCloseCancel);
  }
  CPopUpWnd::Notify(notification);
}

int OpenPreviewWindow(QWidget* owner, const ScanLogRecord& record, std::vector<ScanLogRecord> navigation,
                      EngineLookup engineFor, std::vector<ScanSource*> sources) {
  // A folder gets no window, and the result is 0.
  if (record.IsFolderRecord()) return 0;
  auto data = std::make_unique<PreviewData>();
  const int result = PreparePreview(owner, engineFor ? engineFor(record) : nullptr, record, *data);
  if (result != ui::kCloseOk) return result;
  // data is destroyed on return, but ~PreviewData keeps a media file for the player.
  if (data->kind == PreviewKind::Media) {
    PlayPreview(owner, *data);
    return result;
  }
  CPreviewWnd window(owner, std::move(data), std::move(navigation), std::move(engineFor), std::move(sources));
  window.Run();
  return result;
}

}  // namespace selvane::app
