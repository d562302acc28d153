// CWord: the beginning of a word-processing document.
#include <QFileInfo>

#include "app/preview/converter_support.h"
#include "app/preview/converters.h"
#include "app/preview/office_text.h"

namespace selvane::app {

int CWord::Convert(const QString& path, QString& text) {
  text.clear();
  if (SniffFamily(path) == FileFamily::ZipPackage)
    return OfficePackageText(OfficeKind::Document, path.toStdString(), text);
  // doc, dot and rtf go to catdoc (it reads both); a package extension on
  // something that is no package is not text.
  const QString extension = QFileInfo(path).suffix().toLower();
  if (extension != u"doc" && extension != u"dot" && extension != u"rtf") return kInvalidParameter;
  return HelperProgramText(QStringLiteral("catdoc"), path, kDocumentChars, text);
}

}  // namespace selvane::app
