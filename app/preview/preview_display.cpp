/*
 * Turns a prepared PreviewData into what a text view shows, and hands media to the shared player.
 * ShowPreview empties the view, picks the font and the wrapping, appends the text or the bytes or
 * shows the picture according to kind, then scrolls to the top.
 */
#include "app/preview/preview_display.h"

#include <QFontDatabase>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <QTextEdit>

#include "app/media_players.h"
#include "results/categories.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {

void ShowPreview(QTextEdit* edit, const PreviewData& data, const QString& pictureFallback, PictureSize size) {
  if (!edit) return;
  ClearPreview(edit);
  // An archive's listing is in columns: a fixed-pitch font, lines kept whole.
  const bool listing = data.kind == PreviewKind::Text && ListContains(kArchiveList, LowerExtension(data.record.NameView()));
  edit->setLineWrapMode(listing ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
  // The font is set on every call, so a view reused after a listing gets its own font back.
  edit->document()->setDefaultFont(listing ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : edit->font());
  switch (data.kind) {
    case PreviewKind::Bytes:
      AppendText(edit, kNoLineSpacing,
                 RenderBytes(data.data.data(), std::min({data.size, data.capacity, kShownBytesLimit})),
                 TextAlignment::Left);
      break;
    case PreviewKind::Text:
      AppendText(edit, kNoLineSpacing, data.text, TextAlignment::Left);
      break;
    case PreviewKind::Picture:
      ShowPicture(edit, data.picture, pictureFallback, size);
      break;
    case PreviewKind::Media:
      break;
  }
  edit->moveCursor(QTextCursor::Start);
  // The cursor before a tall picture counts as visible at its foot: show its top.
  edit->verticalScrollBar()->setValue(0);
}

void PlayPreview(QWidget* owner, const PreviewData& data) {
  if (data.tempPath.empty()) return;
  QPointer<QWidget> parent(owner);
  // parent is a QPointer, so a box that opens after owner was destroyed gets null instead of a
  // dangling parent.
  MediaPlayers::Instance().Play(QString::fromStdString(data.tempPath), RecordName(data.record), [parent] {
    ui::ShowMessageBox(ui::MessageBoxKind::Information, parent, ui::Message("MSG1207"));
  });
}

QString RecordName(const ScanLogRecord& record) {
  const std::string_view name = record.NameView();
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

}  // namespace selvane::app
