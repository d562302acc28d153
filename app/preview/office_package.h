#pragma once
// Reads the parts of an office package (a ZIP file: Office Open XML, OpenDocument)
// with libarchive. The package is untrusted: the number of entries looked at, the
// bytes taken from one part and the bytes taken from all parts are capped, so a
// zip bomb or a damaged central directory costs bounded time and memory.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/result_codes.h"

namespace selvane::app {

struct PackageLimits {
  size_t entries = 10000;               // entries looked at before giving up the walk
  qsizetype partBytes = 8 << 20;        // a longer part is cut here (its beginning is parsed)
  qsizetype totalBytes = 32 << 20;      // all parts taken together
};

// Part name (as stored, "/"-separated, no leading "/") -> its first bytes.
using PackageParts = std::map<std::string, QByteArray, std::less<>>;
using PartFilter = std::function<bool(std::string_view name)>;

// Reads the wanted parts of the package at `path` / in `bytes`. kSuccess when the
// package could be opened (wanted parts may still be missing); an error otherwise.
ResultCode ReadPackageParts(const std::string& path, const PartFilter& wanted, PackageParts& parts,
                            const PackageLimits& limits = {});
ResultCode ReadPackageParts(std::span<const uint8_t> bytes, const PartFilter& wanted, PackageParts& parts,
                            const PackageLimits& limits = {});

}  // namespace selvane::app
