// The choice of converter: the first list, in the order Word, PowerPoint, Excel,
// PDF, archives, that holds the extension.
#include "app/preview/document_view.h"

#include <string_view>

#include "app/preview/converters.h"
#include "results/categories.h"

namespace selvane::app {
namespace {

constexpr std::string_view kWordList = "*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt";
constexpr std::string_view kPowerPointList = "*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp";
// OpenDocument spreadsheets (ods) are read like the other sheets.
constexpr std::string_view kExcelList =
    "*.xls|*.xlsx|*.xlsm|*.ods|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg";
constexpr std::string_view kPdfList = "*.pdf";

}  // namespace

std::unique_ptr<IDocumentView> CreateDocumentView(const QString& extension, const QString& scanLogFolder) {
  const std::string ext = extension.toStdString();
  if (ListContains(kWordList, ext)) return std::make_unique<CWord>();
  if (ListContains(kPowerPointList, ext)) return std::make_unique<CPPT>();
  if (ListContains(kExcelList, ext)) return std::make_unique<CExcel>();
  if (ListContains(kPdfList, ext)) return std::make_unique<CPDF>(scanLogFolder);
  if (ListContains(kArchiveList, ext)) return std::make_unique<CZIP>();
  return nullptr;
}

}  // namespace selvane::app
