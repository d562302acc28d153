// CWord: the beginning of a word-processing document.
#include "app/preview/converter_support.h"
#include "app/preview/converters.h"
#include "app/preview/office_text.h"

namespace selvane::app {

int CWord::Convert(const QString& path, QString& text) {
  text.clear();
  if (SniffFamily(path) == FileFamily::ZipPackage)
    return OfficePackageText(OfficeKind::Document, path.toStdString(), text);
  // doc, dot and rtf (catdoc reads both).
  return HelperProgramText(QStringLiteral("catdoc"), path, kDocumentChars, text);
}

}  // namespace selvane::app
