// CZIP: a listing of an archive made with libarchive: date, time, size and name
// of each entry under a header, like an archive program's listing. Every format
// and filter libarchive reads is accepted (zip, 7z, rar, cab, tar, iso, lzh,
// gzip, bzip2, uuencode ...). The archive is untrusted: the entries listed are
// capped, and reading stops at a deadline (enforced inside the read callback, so
// skipping one huge compressed member cannot run past it).
#include <QDateTime>
#include <archive.h>
#include <archive_entry.h>
#include <chrono>

#include "app/preview/converters.h"
#include "app/preview/archive_source.h"

namespace selvane::app {
namespace {

constexpr int kMaxListedEntries = 1000;
constexpr auto kListingTime = std::chrono::seconds(5);
constexpr const char* kRule = "------------------- ------------  ------------------------";

QString EntryName(archive_entry* entry) {
  QString name;
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) name = QString::fromUtf8(utf8);
  else if (const char* raw = archive_entry_pathname(entry)) name = QString::fromUtf8(raw);
  // A name is printed on one line: control characters become "?".
  for (QChar& ch : name)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) ch = u'?';
  return name;
}

QString EntryTime(archive_entry* entry) {
  if (archive_entry_mtime_is_set(entry)) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry));
    if (time.isValid() && time.date().year() >= 1 && time.date().year() <= 9999)
      return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  return QString(19, u' ');
}

}  // namespace

int CZIP::Convert(const QString& path, QString& text) {
  text.clear();
  DeadlineSource source;  // outlives the reader
  ArchiveReader reader(archive_read_new());
  if (!reader) return kNotEnoughMemory;
  archive* a = reader.get();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  // A compressed single file (file.gz, file.bz2) is listed as one entry.
  archive_read_support_format_raw(a);
  if (ResultCode rc = source.Open(a, path.toStdString(), kListingTime); rc != kSuccess) return rc;

  QString lines;
  int files = 0, folders = 0, listed = 0;
  qint64 totalSize = 0;
  bool cut = false;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      cut = listed > 0;
      break;
    }
    // The raw reader takes any bytes; it is only an archive when a filter unpacked them.
    if (archive_format(a) == ARCHIVE_FORMAT_RAW && archive_filter_count(a) < 2) return kInvalidParameter;
    if (listed == kMaxListedEntries) {
      cut = true;
      break;
    }
    const QString name = EntryName(entry);
    if (name.isEmpty()) continue;  // a damaged header, not an entry
    ++listed;
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    folder ? ++folders : ++files;
    QString size(12, u' ');
    if (!folder && archive_entry_size_is_set(entry)) {
      const qint64 bytes = archive_entry_size(entry);
      totalSize += std::max<qint64>(bytes, 0);
      size = QStringLiteral("%1").arg(bytes, 12);
    }
    lines += QStringLiteral("%1 %2  %3\n").arg(EntryTime(entry), size, name);
  }
  if (listed == 0) return kInvalidParameter;
  text = QStringLiteral("   Date      Time            Size  Name\n") + QString::fromLatin1(kRule) + u'\n' + lines +
         QString::fromLatin1(kRule) + u'\n' +
         QStringLiteral("%1 %2  %3 files, %4 folders\n").arg(QString(19, u' ')).arg(totalSize, 12).arg(files).arg(folders);
  if (cut)
    text += source.TimedOut() ? QStringLiteral("The listing stops here: reading the archive took too long.\n")
          : listed == kMaxListedEntries ? QStringLiteral("The listing stops after %1 entries.\n").arg(kMaxListedEntries)
                                        : QStringLiteral("The listing stops here: the rest of the archive is damaged.\n");
  return kSuccess;
}

}  // namespace selvane::app
