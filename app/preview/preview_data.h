#pragma once
// What one preview prepares: the record, where its bytes went (a temporary
// file below the scan-log root, or a 20 MiB memory buffer), what kind of file
// it is, and what the worker made of it for the view (text, a decoded picture,
// or the bytes to show).
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/preview/document_view.h"
#include "results/scan_log_record.h"

namespace selvane::app {

inline constexpr uint32_t kPreviewBufferSize = 0x1400000;  // 20 MiB
// A converted document that fails is shown as this many of its first bytes.
inline constexpr uint32_t kDocumentFallbackBytes = 8192;
// A view shows at most this many bytes as text: laying out text costs about
// two seconds per MiB, so a whole 20 MiB buffer would hold the window for minutes.
inline constexpr uint32_t kShownBytesLimit = 256 * 1024;

// What the view shows once the worker is done.
enum class PreviewKind {
  Bytes,    // data/size rendered as text
  Picture,  // picture (null: it could not be decoded)
  Text,     // text from a converter
  Media,    // tempPath is played by an external player
};

struct PreviewData {
  PreviewData();
  // Deletes tempPath unless it is a media file (a player may still read it),
  // and the picture a PDF converter wrote.
  ~PreviewData();
  PreviewData(const PreviewData&) = delete;
  PreviewData& operator=(const PreviewData&) = delete;

  // Sets the record and the flags of its extension; forgets what an earlier
  // preview prepared (its temporary file is deleted).
  void Reset(const ScanLogRecord& newRecord);
  // Deletes the temporary file (and the converted PDF picture) and empties tempPath.
  void RemoveTemporaryFiles();

  ScanLogRecord record;
  std::string tempPath;
  std::vector<uint8_t> data;  // kPreviewBufferSize bytes, zeroed
  uint32_t capacity = kPreviewBufferSize;
  uint32_t size = 0;
  bool isMedia = false;
  bool isAudio = false;
  bool isDocument = false;
  bool isPdf = false;
  std::unique_ptr<IDocumentView> view;

  PreviewKind kind = PreviewKind::Bytes;
  QImage picture;
  QString text;
  // The preview window only: the file records of the main window's list, in row order.
  std::vector<ScanLogRecord> navigation;
};

// The lower-case extension after the last "." of a name ("" when none).
std::string LowerExtension(std::string_view name);

// Whether files with this extension are audio or video, played by a player.
bool IsMediaExtension(std::string_view extension);

// Every byte as one character of its value, a 0 byte as "."; "\r\n" after
// every 1,024th byte, and at the end when the count is not a multiple of 1,024.
QString RenderBytes(const uint8_t* bytes, uint32_t count);

// The same record (source, engine and position in its log).
bool SameRecord(const ScanLogRecord& a, const ScanLogRecord& b);

// Removes what an earlier run's previews left below the scan-log root (the
// shared "tmp.jpg" and "tmp.avi", document copies under their own names);
// links are removed, never followed. Returns how many files were removed.
int RemoveStalePreviewFiles();

}  // namespace selvane::app
