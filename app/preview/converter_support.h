#pragma once
// What the converters share: a bounded look at a file's first bytes and the run
// of an installed text-extraction program (catdoc, catppt, xls2csv).
#include <QByteArray>
#include <QString>

#include "platform/result_codes.h"

namespace selvane::app {

// At most maxBytes from the start of the file; empty when it cannot be read.
QByteArray ReadFileHead(const QString& path, qsizetype maxBytes);

enum class FileFamily { ZipPackage, OleCompound, Other };
FileFamily SniffFamily(const QString& path);

// UTF-8 text printed by `program` (looked up on PATH) for the file, cut to
// maxChars; kFileNotFound when the program is not installed, another error
// when it failed, ran too long or printed nothing.
ResultCode HelperProgramText(const QString& program, const QString& path, int maxChars, QString& text);

}  // namespace selvane::app
