// CPPT: the text of a presentation's first slides.
#include "app/preview/converter_support.h"
#include "app/preview/converters.h"
#include "app/preview/office_text.h"

namespace selvane::app {

int CPPT::Convert(const QString& path, QString& text) {
  text.clear();
  // The file's content picks the reader: a zip package goes to OfficePackageText, an OLE compound
  // file to catppt limited by kSlidesChars, and anything else returns kInvalidParameter.
  switch (SniffFamily(path)) {
    case FileFamily::ZipPackage:
      return OfficePackageText(OfficeKind::Slides, path.toStdString(), text);
    case FileFamily::OleCompound:
      return HelperProgramText(QStringLiteral("catppt"), path, kSlidesChars, text);
    case FileFamily::Other:
      break;
  }
  return kInvalidParameter;
}

}  // namespace selvane::app
