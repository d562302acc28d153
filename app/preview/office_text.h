#pragma once
// Text of office documents taken from their XML parts: Office Open XML
// (docx, pptx, xlsx and their macro/template variants) and OpenDocument (odt,
// odp, ods, odc). Only the beginning is wanted for a preview: the first
// kDocumentChars characters of a document, at most kSlideCount slides, and the
// first kSheetRows x kSheetColumns cells of the first sheet.
// XML comes from untrusted packages: documents with a DTD are refused (so no
// entity is ever declared or expanded) and every walk is bounded by its input.
#include <QByteArray>
#include <QString>
#include <span>
#include <string>

#include "app/preview/office_package.h"

namespace selvane::app {

inline constexpr int kDocumentChars = 2048;
inline constexpr int kSlideCount = 20;
inline constexpr int kSheetRows = 10;
inline constexpr int kSheetColumns = 10;
// Text of all slides together is cut here.
inline constexpr int kSlidesChars = 64 * 1024;

enum class OfficeKind { Document, Slides, Sheet };

// The parts a kind needs, of either package family.
PartFilter OfficePartsFor(OfficeKind kind);
// The text of the parts read through OfficePartsFor(kind); kInvalidParameter when
// the package holds neither family's main part or its XML is unreadable.
ResultCode OfficeText(OfficeKind kind, const PackageParts& parts, QString& text);

// Reads the package and extracts its text.
ResultCode OfficePackageText(OfficeKind kind, const std::string& path, QString& text);
ResultCode OfficePackageText(OfficeKind kind, std::span<const uint8_t> bytes, QString& text);

// Rows of at most kSheetColumns cells, tab-separated, one line per row; rows and
// columns after the last non-empty one are left out. Shared by every sheet source.
struct SheetGrid {
  QString cells[kSheetRows][kSheetColumns];
  void Set(int row, int column, const QString& value);
  QString Text() const;
};

// The first rows of comma-separated text (quotes as RFC 4180) into a grid.
SheetGrid CsvGrid(const QString& csv);

}  // namespace selvane::app
