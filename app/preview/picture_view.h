#pragma once
// The preview's text view: pictures decoded with Qt's image readers (bounded,
// so a hostile header cannot exhaust memory) and shown centred, scaled to fit
// the view or its width, or at full size; text appended with an alignment and an optional spacing.
#include <QImage>
#include <QString>
#include <cstdint>

class QTextEdit;

namespace selvane::app {

// Larger pictures are not decoded (a header can claim any size).
inline constexpr int64_t kMaxPicturePixels = 50'000'000;

// The picture in a file, recognised by its content (the name does not
// matter); a null image when no reader can decode it or it is too large.
// Safe on any thread.
QImage DecodePicture(const QString& path, int64_t maxPixels = kMaxPicturePixels);
// Whether Qt has a reader for the format ("psd", "tif", ...).
bool CanDecodeFormat(const QByteArray& format);

// FitToWidth: as wide as the view at most, scrolled vertically (a document page).
enum class PictureSize { FitToView, FitToWidth, Full };

// Empties the view and shows the picture centred; a null picture shows the
// fallback text centred, a little below the top. Returns whether a picture is shown.
bool ShowPicture(QTextEdit* edit, const QImage& picture, const QString& fallback,
                 PictureSize size = PictureSize::FitToView);

enum class TextAlignment { Left = 1, Centre = 3 };
inline constexpr int kNoLineSpacing = -1;
// Appends the text (and a line break) at the end with the alignment; a line
// spacing in twips other than kNoLineSpacing lowers the paragraph by that much.
// "\r\n" in the text is a line break.
void AppendText(QTextEdit* edit, int lineSpacingTwips, const QString& text, TextAlignment alignment);

// Empties the view, including a picture shown in it.
void ClearPreview(QTextEdit* edit);

// Whether the view shows a picture, and its size as shown.
bool HasPicture(const QTextEdit* edit, QSize* shownSize = nullptr);

}  // namespace selvane::app
