#pragma once
// Showing a prepared preview: the pane of the main window and the preview
// window show text, bytes or a picture the same way; media files go to a player.
#include <QString>

#include "app/preview/picture_view.h"
#include "app/preview/preview_data.h"

class QTextEdit;
class QWidget;

namespace selvane::app {

// Empties the view and shows what the worker prepared: a document's text, the
// bytes (read into memory, or the first bytes of a file no converter could
// read), or the picture (pictureFallback when it could not be decoded).
// Nothing for a media file.
void ShowPreview(QTextEdit* edit, const PreviewData& data, const QString& pictureFallback, PictureSize size);

// Plays a prepared media file in an external player; "MSG1207" in an
// information box over owner when the player could not play it.
void PlayPreview(QWidget* owner, const PreviewData& data);

// The record's name as the windows show it.
QString RecordName(const ScanLogRecord& record);

}  // namespace selvane::app
