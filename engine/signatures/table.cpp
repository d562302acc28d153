// FileSignatureTable: the rows in the order in which they are tried. The
// first row whose detector answers decides the type; the first row that
// carries a type names its carved files.
#include "engine/signatures/signature_table.h"

#include <array>
#include <bit>

#include "engine/signatures/signature_families.h"
#include "platform/text.h"

namespace selvane {
namespace {

using T = CarveType;

// Rows are tried top to bottom and each type's first row names its carved files, so order matters
// in both ways: "mpeg" precedes "mpg", which makes carved MPEG files ".mpeg". Rows that share a
// detector, such as the fifteen compound-file rows, all give that detector's answer, so only the
// first of them is ever reached. A null size rule ("gho") still lets the type end other files.
constexpr SignatureRow kRows[] = {
    {"mpeg", T::kMpeg, &kMpegDetector, MeasureMpeg},
    {"mpg", T::kMpeg, &kMpegDetector, MeasureMpeg},
    {"vob", T::kMpeg, &kMpegDetector, MeasureMpeg},
    {"mp4", T::kMp4, &kMp4Detector, MeasureMp4},
    {"rmvb", T::kRealMedia, &kRealMediaDetector, MeasureRealMedia},
    {"rm", T::kRealMedia, &kRealMediaDetector, MeasureRealMedia},
    {"wmv", T::kAsf, &kAsfDetector, MeasureAsf},
    {"asf", T::kAsf, &kAsfDetector, MeasureAsf},
    {"wma", T::kAsf, &kAsfDetector, MeasureAsf},
    {"swf", T::kSwf, &kSwfDetector, MeasureSwf},
    {"avi", T::kAvi, &kAviDetector, MeasureRiff},
    {"flv", T::kFlv, &kFlvDetector, MeasureFlv},
    {"3gp", T::k3gpp, &k3gppDetector, MeasureIsoMedia},
    {"mkv", T::kMatroska, &kMatroskaDetector, MeasureMatroska},
    {"ts", T::kTransportStream, &kTransportStreamDetector, MeasureTransportStream},
    {"mts", T::kBdavStream, &kBdavStreamDetector, MeasureBdavStream},
    {"mxf", T::kMxf, &kMxfDetector, MeasureMxf},
    {"mp3", T::kMp3, &kMp3Detector, MeasureMp3},
    {"mid", T::kMidi, &kMidiDetector, MeasureMidi},
    {"ape", T::kMonkeysAudio, &kMonkeysAudioDetector, MeasureMonkeysAudio},
    {"wav", T::kWave, &kWaveDetector, MeasureRiff},
    {"mov", T::kQuickTime, &kQuickTimeDetector, MeasureIsoMedia},
    {"mp2", T::kMpegAudio, &kMpegAudioDetector, MeasureMpegAudio},
    {"mmf", T::kSmaf, &kSmafDetector, MeasureSmaf},
    {"gif", T::kGif, &kGifDetector, MeasureGif},
    {"bmp", T::kBmp, &kBmpDetector, MeasureBmp},
    {"dib", T::kBmp, &kBmpDetector, MeasureBmp},
    {"jpg", T::kJpeg, &kJpegDetector, MeasureJpeg},
    {"jpeg", T::kJpeg, &kJpegDetector, MeasureJpeg},
    {"jpe", T::kJpeg, &kJpegDetector, MeasureJpeg},
    {"jfif", T::kJpeg, &kJpegDetector, MeasureJpeg},
    {"png", T::kPng, &kPngDetector, MeasurePng},
    {"psd", T::kPsd, &kPsdDetector, MeasurePsd},
    {"tif", T::kTiff, &kTiffDetector, MeasureTiff},
    {"tiff", T::kTiff, &kTiffDetector, MeasureTiff},
    {"ico", T::kIcon, &kIconDetector, MeasureIcon},
    {"doc", T::kWordDocument, &kCompoundDetector, MeasureCompoundFile},
    {"dot", T::kWordDocument, &kCompoundDetector, MeasureCompoundFile},
    {"wps", T::kWordDocument, &kCompoundDetector, MeasureCompoundFile},
    {"wpt", T::kWordDocument, &kCompoundDetector, MeasureCompoundFile},
    {"xls", T::kExcelWorkbook, &kCompoundDetector, MeasureCompoundFile},
    {"xlt", T::kExcelWorkbook, &kCompoundDetector, MeasureCompoundFile},
    {"xla", T::kExcelWorkbook, &kCompoundDetector, MeasureCompoundFile},
    {"et", T::kExcelWorkbook, &kCompoundDetector, MeasureCompoundFile},
    {"ett", T::kExcelWorkbook, &kCompoundDetector, MeasureCompoundFile},
    {"ppt", T::kPowerPoint, &kCompoundDetector, MeasureCompoundFile},
    {"pot", T::kPowerPoint, &kCompoundDetector, MeasureCompoundFile},
    {"pps", T::kPowerPoint, &kCompoundDetector, MeasureCompoundFile},
    {"dps", T::kPowerPoint, &kCompoundDetector, MeasureCompoundFile},
    {"dpt", T::kPowerPoint, &kCompoundDetector, MeasureCompoundFile},
    {"ole", T::kCompoundFile, &kCompoundDetector, MeasureCompoundFile},
    {"docx", T::kWordPackage, &kPackageDetector, MeasurePackage},
    {"docm", T::kWordPackage, &kPackageDetector, MeasurePackage},
    {"dotm", T::kWordPackage, &kPackageDetector, MeasurePackage},
    {"dotx", T::kWordPackage, &kPackageDetector, MeasurePackage},
    {"xlsx", T::kExcelPackage, &kPackageDetector, MeasurePackage},
    {"xlsb", T::kExcelPackage, &kPackageDetector, MeasurePackage},
    {"xlsm", T::kExcelPackage, &kPackageDetector, MeasurePackage},
    {"xlam", T::kExcelPackage, &kPackageDetector, MeasurePackage},
    {"xltx", T::kExcelPackage, &kPackageDetector, MeasurePackage},
    {"xltm", T::kExcelPackage, &kPackageDetector, MeasurePackage},
    {"pptx", T::kPowerPointPackage, &kPackageDetector, MeasurePackage},
    {"pptm", T::kPowerPointPackage, &kPackageDetector, MeasurePackage},
    {"potx", T::kPowerPointPackage, &kPackageDetector, MeasurePackage},
    {"potm", T::kPowerPointPackage, &kPackageDetector, MeasurePackage},
    {"ppsx", T::kPowerPointPackage, &kPackageDetector, MeasurePackage},
    {"ppsm", T::kPowerPointPackage, &kPackageDetector, MeasurePackage},
    {"mso07", T::kOfficePackage, &kPackageDetector, MeasurePackage},
    {"pdf", T::kPdf, &kPdfDetector, MeasurePdf},
    {"gz", T::kGzip, &kGzipDetector, MeasureGzip},
    {"gzip", T::kGzip, &kGzipDetector, MeasureGzip},
    {"7z", T::kSevenZip, &kSevenZipDetector, MeasureSevenZip},
    {"zip", T::kZip, &kZipDetector, MeasureZip},
    {"rar", T::kRar, &kRarDetector, MeasureRar},
    {"cab", T::kCabinet, &kCabinetDetector, MeasureCabinet},
    {"exe", T::kExecutable, &kExecutableDetector, MeasurePe},
    {"dll", T::kDynamicLibrary, &kExecutableDetector, MeasurePe},
    {"sys", T::kDriver, &kExecutableDetector, MeasurePe},
    {"gho", T::kDiskImageBackup, &kDiskImageBackupDetector, nullptr},
    {"db", T::kSqlite, &kSqliteDetector, MeasureSqlite},
    {"dbx", T::kDbx, &kDbxDetector, MeasureToNextFile<k2GiB>},
    {"pst", T::kPst, &kPstDetector, MeasureToNextFile<k2GiB>},
    {"fla", T::kFla, &kFlaDetector, MeasureToNextFile<k256MiB>},
    {"ttf", T::kTrueType, &kTrueTypeDetector, MeasureTrueType},
    {"", T::kNone, nullptr, nullptr},
};
// The terminator is left out of every loop, so loops never call its null detector.
constexpr size_t kRowCount = std::size(kRows) - 1;
// Fails the build when a row is added or removed without updating this count.
static_assert(kRowCount == 84);

// Index over the detectors in the order of their first row: for each anchor
// offset and byte value, the detectors that may accept a sector holding that
// byte there. Rows after a detector's first one ask the same detector again
// and get the same answer, so each detector is asked once, in this order.
struct DispatchIndex {
  // Detectors are numbered in order of first appearance. Index k is bit k of every mask, so there
  // can be at most 64 distinct detectors.
  std::array<const AnchoredDetector*, 64> detectors{};
  size_t detectorCount = 0;
  // masks[slot][value] has bit k set when detector k has an anchor at kAnchorOffsets[slot] holding
  // that value.
  std::array<std::array<uint64_t, 256>, kAnchorOffsets.size()> masks{};
  // Indexed by CarveTypeCode. A type that no row carries stays null.
  std::array<const SignatureRow*, kCarveTypeCount> firstRowOfType{};

  DispatchIndex() {
    for (size_t row = 0; row < kRowCount; ++row) {
      const SignatureRow& r = kRows[row];
      // Only the first row of a type is recorded. Later rows of the same type, such as "jpeg"
      // after "jpg", never replace it.
      if (firstRowOfType[CarveTypeCode(r.type)] == nullptr) firstRowOfType[CarveTypeCode(r.type)] = &r;
      size_t k = 0;
      while (k < detectorCount && detectors[k] != r.detector) ++k;
      // A detector that is already indexed gets no second bit. A row that reuses one adds nothing
      // to the masks.
      if (k < detectorCount) continue;
      detectors[detectorCount++] = r.detector;
      // A detector with no anchors, or whose anchors all lie outside kAnchorOffsets, sets no bit.
      // DetectFileStart then never asks it.
      for (size_t a = 0; a < r.detector->anchorCount; ++a) {
        const DetectorAnchor anchor = r.detector->anchors[a];
        for (size_t slot = 0; slot < kAnchorOffsets.size(); ++slot)
          if (kAnchorOffsets[slot] == anchor.offset) masks[slot][anchor.value] |= uint64_t{1} << k;
      }
    }
  }
};

// Built on the first call, as a function-local static whose initialisation C++ makes run once even
// with concurrent callers.
const DispatchIndex& Index() {
  static const DispatchIndex index;
  return index;
}

}  // namespace

std::span<const SignatureRow> FileSignatureTable() { return kRows; }

// Asks every row's detector in turn, repeats included. It returns the same type as
// DetectFileStart, only by asking more detectors.
CarveType DetectByRows(ByteReader sector, CarveContext& context) {
  for (size_t row = 0; row < kRowCount; ++row) {
    const CarveType found = kRows[row].detector->detect(sector, context);
    if (found != CarveType::kNone) return found;
  }
  return CarveType::kNone;
}

// Worked example: for a sector with 'S' at offset 0, masks[0]['S'] holds the SQLite detector's
// bit. The bytes at offsets 4, 10 and 31 may add other detectors, and any detector with one
// matching anchor is asked.
CarveType DetectFileStart(ByteReader sector, CarveContext& context) {
  const DispatchIndex& index = Index();
  const auto bytes = sector.bytes();
  uint64_t candidates = 0;
  for (size_t slot = 0; slot < kAnchorOffsets.size(); ++slot)
    if (kAnchorOffsets[slot] < bytes.size()) candidates |= index.masks[slot][bytes[kAnchorOffsets[slot]]];
  while (candidates != 0) {
    // The lowest set bit is the earliest detector in table order, so the first answer matches the
    // one DetectByRows would give.
    const int k = std::countr_zero(candidates);
    // Clears the bit just taken. Each candidate is asked at most once, and the loop ends when all
    // have been tried or one answers.
    candidates &= candidates - 1;
    const CarveType found = index.detectors[static_cast<size_t>(k)]->detect(sector, context);
    if (found != CarveType::kNone) return found;
  }
  return CarveType::kNone;
}

const SignatureRow* FirstRowOfType(CarveType type) {
  if (type == CarveType::kNone) return nullptr;
  // Returns the row recorded by the index, for example the "mpeg" row for kMpeg.
  return Index().firstRowOfType[CarveTypeCode(type)];
}

// A linear search in table order. When several rows share a type, each extension still finds its
// own row.
const SignatureRow* FindRowByExtension(std::string_view extension) {
  for (size_t row = 0; row < kRowCount; ++row)
    if (CompareNoCase(kRows[row].extension, extension) == 0) return &kRows[row];
  return nullptr;
}

}  // namespace selvane
