#include "app/preview/preview_display.h"

#include <QPointer>
#include <algorithm>
#include <QTextEdit>

#include "app/media_players.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {

void ShowPreview(QTextEdit* edit, const PreviewData& data, const QString& pictureFallback, PictureSize size) {
  if (!edit) return;
  ClearPreview(edit);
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
}

void PlayPreview(QWidget* owner, const PreviewData& data) {
  if (data.tempPath.empty()) return;
  QPointer<QWidget> parent(owner);
  MediaPlayers::Instance().Play(QString::fromStdString(data.tempPath), RecordName(data.record), [parent] {
    ui::ShowMessageBox(ui::MessageBoxKind::Information, parent, ui::Message("MSG1207"));
  });
}

QString RecordName(const ScanLogRecord& record) {
  const std::string_view name = record.NameView();
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

}  // namespace selvane::app
