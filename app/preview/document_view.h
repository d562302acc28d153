#pragma once
// Converters that turn a found document into something the preview can show:
// text for office files, a listing for archives, a picture of the first page for PDF.
#include <QString>
#include <memory>

namespace selvane::app {

class IDocumentView {
 public:
  virtual ~IDocumentView() = default;
  // Converts the file at `path`. Returns 0 on success with `text` filled (the PDF
  // converter leaves it empty and writes the picture "tmp.jpg" into the scan-log
  // folder instead), otherwise an error code; the caller then shows the raw bytes.
  // Every converter is bounded: at most about 5 s for a package, an archive or a
  // helper program and 10 s for a PDF page, so call it from a worker thread, not
  // from the UI thread. It touches no widget.
  virtual int Convert(const QString& path, QString& text) = 0;
};

// The converter for a lower-case extension without the dot, tried in the order
// Word, PowerPoint, Excel, PDF, archive; none when no list holds the extension.
// `scanLogFolder` is where the PDF converter writes its picture.
std::unique_ptr<IDocumentView> CreateDocumentView(const QString& extension, const QString& scanLogFolder);

}  // namespace selvane::app
