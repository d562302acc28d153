#include "app/preview/pane_preview.h"

#include <unistd.h>

#include <QTextEdit>

#include "app/preview/preview_display.h"
#include "app/preview/preview_process_wnd.h"
#include "ui/language_manager.h"

namespace selvane::app {
using ui::Message;

PanePreview::PanePreview(QWidget* owner, QTextEdit* pane, EngineLookup engineFor)
    : owner_(owner), pane_(pane), engineFor_(std::move(engineFor)) {}

PanePreview::~PanePreview() {
  if (!lastTempPath_.empty()) ::unlink(lastTempPath_.c_str());
}

void PanePreview::Clear() { ClearPreview(pane_); }

int PanePreview::Show(const ScanLogRecord& record) {
  Clear();
  if (record.IsFolderRecord()) {
    AppendText(pane_, 1005, Message("MSG0904"), TextAlignment::Centre);
    return 0;
  }
  PreviewData holder;
  const int result = PreparePreview(owner_, engineFor_ ? engineFor_(record) : nullptr, record, holder);
  if (result != ui::kCloseOk) return result;
  if (holder.kind == PreviewKind::Media) {
    PlayPreview(owner_, holder);
  } else {
    lastTempPath_ = holder.tempPath;
    // A page scaled to the short pane is unreadable: it gets the pane's width and scrolls.
    ShowPreview(pane_, holder, Message("MSG0905"), holder.isPdf ? PictureSize::FitToWidth : PictureSize::FitToView);
  }
  return result;  // the holder deletes its temporary file, unless a player uses it
}

}  // namespace selvane::app
