#pragma once
// The converters behind IDocumentView, one per kind of document. Each looks at the
// file's first bytes rather than trusting its extension: a ZIP package is read in
// process, an older binary file goes to its helper program when that is installed.
#include <QString>

#include "app/preview/document_view.h"

namespace selvane::app {

// Word list: the text of the document's beginning (docx/dotx/docm/dotm, odt in
// process; doc, dot, rtf through catdoc).
class CWord : public IDocumentView {
 public:
  int Convert(const QString& path, QString& text) override;
};

// PowerPoint list: the text of the first slides (pptx/pptm/ppsx/ppsm, odp in
// process; ppt, pps through catppt).
class CPPT : public IDocumentView {
 public:
  int Convert(const QString& path, QString& text) override;
};

// Excel list: the first cells of the first sheet (xlsx/xlsm, ods, odc in process;
// xls through xls2csv; csv parsed; ics and vcf shown as text). Visio, Publisher,
// Project and Outlook files have no converter.
class CExcel : public IDocumentView {
 public:
  int Convert(const QString& path, QString& text) override;
};

// PDF list: no text; the first page rendered to "tmp.jpg" in the scan-log folder.
// Rendering runs in the helper program selvane-pdf-page, killed after a time
// limit, so a PDF that makes the renderer loop or crash costs only that helper.
class CPDF : public IDocumentView {
 public:
  explicit CPDF(QString scanLogFolder) : scanLogFolder_(std::move(scanLogFolder)) {}
  int Convert(const QString& path, QString& text) override;
  QString OutputPath() const;

 private:
  QString scanLogFolder_;
};

// Archive list: a listing (date, time, size and name of each entry) made with libarchive.
class CZIP : public IDocumentView {
 public:
  int Convert(const QString& path, QString& text) override;
};

}  // namespace selvane::app
