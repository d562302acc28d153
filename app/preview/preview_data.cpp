/*
 * Holds the state of one preview. The buffer is allocated once, Reset forgets what the last record
 * produced and derives the extension flags, and temporary files are deleted on Reset and on
 * destruction, unless the file is media. Free helpers lower-case extensions, render bytes as text,
 * compare records and sweep leftovers from the scan-log root.
 */
#include "app/preview/preview_data.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/user_folders.h"
#include "results/categories.h"

namespace selvane::app {
namespace {

// The PDF picture has one fixed name, so every PDF preview shares it.
std::string ConvertedPdfPicture() { return ScanLogRoot() + "/tmp.jpg"; }

}  // namespace

PreviewData::PreviewData() : data(kPreviewBufferSize, 0) {}

PreviewData::~PreviewData() {
  if (!isMedia) RemoveTemporaryFiles();
}

void PreviewData::RemoveTemporaryFiles() {
  if (!tempPath.empty()) ::unlink(tempPath.c_str());
  tempPath.clear();
  // Reset calls this before it recomputes the flags, so this is still the previous record's isPdf.
  if (isPdf) ::unlink(ConvertedPdfPicture().c_str());
}

void PreviewData::Reset(const ScanLogRecord& newRecord) {
  RemoveTemporaryFiles();
  record = newRecord;
  // size starts at the whole capacity; ShowPreview clamps it again to capacity and
  // kShownBytesLimit.
  size = capacity;
  view.reset();
  kind = PreviewKind::Bytes;
  picture = QImage();
  text.clear();
  const std::string extension = LowerExtension(record.NameView());
  isAudio = ListContains(kAudioList, extension);
  isMedia = IsMediaExtension(extension);
  isDocument = ListContains(kOfficeArchiveList, extension);
  // isPdf needs isDocument, so a pdf takes the PDF path only while pdf is in kOfficeArchiveList.
  isPdf = isDocument && extension == "pdf";
}

std::string LowerExtension(std::string_view name) {
  std::string extension(ExtensionOf(name));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool IsMediaExtension(std::string_view extension) {
  return ListContains(kAudioList, extension) || ListContains(kVideoList, extension);
}

QString RenderBytes(const uint8_t* bytes, uint32_t count) {
  constexpr uint32_t kLine = 1024;
  QString text;
  // One character per byte plus two for each line break, for example 3000 bytes reserve 3000 + 2 *
  // (2 + 1) = 3006.
  text.reserve(qsizetype(count) + 2 * qsizetype(count / kLine + 1));
  for (uint32_t i = 0; i < count; ++i) {
    // Each byte becomes the UTF-16 unit of the same value (Latin-1), so 0x41 is "A" and 0xE9 is
    // "é".
    text.append(bytes[i] == 0 ? QChar(u'.') : QChar(char16_t(bytes[i])));
    if ((i + 1) % kLine == 0) text.append(u"\r\n");
  }
  if (count % kLine != 0) text.append(u"\r\n");
  return text;
}

bool SameRecord(const ScanLogRecord& a, const ScanLogRecord& b) {
  return a.VolumeLetter == b.VolumeLetter && a.EngineCode == b.EngineCode && a.RecordNumber == b.RecordNumber &&
         a.NameView() == b.NameView();
}

int RemoveStalePreviewFiles() {
  const std::string root = ScanLogRoot();
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The extension is compared as it is read, without lower-casing it.
    const bool shared = name == "tmp.jpg" || name == "tmp.avi";
    if (!shared && !ListContains(kOfficeArchiveList, ExtensionOf(name))) continue;
    // Only files and links (a link is removed itself); scan folders stay.
    struct stat st {};
    const std::string path = root + "/" + std::string(name);
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace selvane::app
