// Office document text from damaged packages. The first byte chooses how the
// rest is read: as a ZIP package (each kind of text), or as the XML of every
// part the extraction parses (document, slides, presentation order, relationships,
// workbook, sheet, shared strings, OpenDocument content).
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/preview/office_text.h"

using selvane::app::OfficeKind;
using selvane::app::PackageParts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const OfficeKind kinds[] = {OfficeKind::Document, OfficeKind::Slides, OfficeKind::Sheet};
  QString text;
  if (data[0] & 1) {
    for (OfficeKind kind : kinds) selvane::app::OfficePackageText(kind, rest, text);
    return 0;
  }
  const QByteArray xml(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
  const char* names[] = {"word/document.xml",       "ppt/presentation.xml",        "ppt/_rels/presentation.xml.rels",
                         "ppt/slides/slide1.xml",   "xl/workbook.xml",             "xl/_rels/workbook.xml.rels",
                         "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"};
  // OOXML: the same XML as every part, so relationships point at parsed slides and sheets.
  PackageParts ooxml;
  for (const char* name : names) ooxml.emplace(name, xml);
  for (OfficeKind kind : kinds) selvane::app::OfficeText(kind, ooxml, text);
  const PackageParts odf{{"content.xml", xml}};
  for (OfficeKind kind : kinds) selvane::app::OfficeText(kind, odf, text);
  return 0;
}
