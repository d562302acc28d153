// CExcel: the first cells of a workbook's first sheet, and the text-based
// members of its list (comma-separated values, calendars, contact cards).
#include <QFileInfo>
#include <QStringDecoder>

#include "app/preview/converter_support.h"
#include "app/preview/converters.h"
#include "app/preview/office_text.h"

namespace selvane::app {
namespace {

// Enough of a text file for ten rows or the document's beginning.
constexpr qsizetype kTextHeadBytes = 64 * 1024;

// UTF-8 when the bytes are UTF-8 (a BOM is dropped; a sequence cut at the end
// is left out), else Latin-1, so any byte sequence gives readable text.
QString DecodeText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

}  // namespace

int CExcel::Convert(const QString& path, QString& text) {
  text.clear();
  const QString extension = QFileInfo(path).suffix().toLower();
  const FileFamily family = SniffFamily(path);
  if (family == FileFamily::ZipPackage) {
    if (extension.startsWith(u"vsd")) return kNotSupported;  // Visio drawings hold no sheet
    return OfficePackageText(OfficeKind::Sheet, path.toStdString(), text);
  }
  if (family == FileFamily::OleCompound) {
    if (extension != u"xls") return kNotSupported;
    QString csv;
    if (ResultCode rc = HelperProgramText(QStringLiteral("xls2csv"), path, 64 * 1024, csv); rc != kSuccess) return rc;
    text = CsvGrid(csv.section(QChar(u'\f'), 0, 0)).Text();  // sheets are separated by form feeds
    return kSuccess;
  }
  if (extension == u"csv") {
    text = CsvGrid(DecodeText(ReadFileHead(path, kTextHeadBytes))).Text();
    return text.isEmpty() ? kInvalidParameter : kSuccess;
  }
  if (extension == u"ics" || extension == u"vcf") {
    text = DecodeText(ReadFileHead(path, kTextHeadBytes)).left(kDocumentChars);
    return text.trimmed().isEmpty() ? kInvalidParameter : kSuccess;
  }
  return kNotSupported;
}

}  // namespace selvane::app
