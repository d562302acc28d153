/*
 * Helpers the converters share: a capped read of a file's first bytes, a family guess from up to
 * eight of them, and a run of a text program found on PATH through RunBounded, with the output cap
 * sized from the character limit and the output decoded as UTF-8 and cut to that limit.
 */
#include "app/preview/converter_support.h"

#include <QFile>

#include "app/preview/bounded_process.h"

namespace selvane::app {

QByteArray ReadFileHead(const QString& path, qsizetype maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(maxBytes);
}

FileFamily SniffFamily(const QString& path) {
  // Eight bytes is the longer of the two signatures; a shorter or unreadable file is Other.
  const QByteArray head = ReadFileHead(path, 8);
  if (head.startsWith("PK\x03\x04")) return FileFamily::ZipPackage;
  if (head == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return FileFamily::OleCompound;
  return FileFamily::Other;
}

ResultCode HelperProgramText(const QString& program, const QString& path, int maxChars, QString& text) {
  const QString found = FindProgram(program);
  if (found.isEmpty()) return kFileNotFound;
  ProcessRun run;
  // Four bytes per character at most in UTF-8, and a little room for what is trimmed.
  ProcessLimits limits;
  // For example, maxChars 1000 allows 8096 bytes of output.
  limits.outputBytes = qsizetype(maxChars) * 4 + 4096;
  if (ResultCode rc = RunBounded(found, {QStringLiteral("-d"), QStringLiteral("utf-8"), path}, limits, run); rc != kSuccess)
    return rc;
  text = QString::fromUtf8(run.output).left(maxChars);
  // Output of only white space counts as a failure.
  if (text.trimmed().isEmpty()) return kInvalidParameter;
  return kSuccess;
}

}  // namespace selvane::app
