// Office packages read part by part with libarchive's ZIP reader.
#include "app/preview/office_package.h"

#include <archive_entry.h>
#include <chrono>

#include "app/preview/archive_source.h"

namespace selvane::app {
namespace {

// Reading a package is given up after this, whatever its state.
constexpr auto kPackageTime = std::chrono::seconds(5);

ArchiveReader NewZipReader() {
  ArchiveReader reader(archive_read_new());
  if (reader) archive_read_support_format_zip(reader.get());
  return reader;
}

ResultCode ReadParts(archive* reader, const PartFilter& wanted, PackageParts& parts, const PackageLimits& limits) {
  qsizetype total = 0;
  char chunk[64 * 1024];
  archive_entry* entry = nullptr;
  for (size_t seen = 0; seen < limits.entries; ++seen) {
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    // A damaged entry header ends the walk; what was read so far stays usable.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return seen == 0 ? kInvalidParameter : kSuccess;
    const char* rawName = archive_entry_pathname(entry);
    if (!rawName || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string_view name(rawName);
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (!wanted(name) || parts.count(name)) continue;
    QByteArray data;
    const qsizetype cap = std::min(limits.partBytes, limits.totalBytes - total);
    while (data.size() < cap) {
      const la_ssize_t got = archive_read_data(reader, chunk, static_cast<size_t>(std::min<qsizetype>(sizeof chunk, cap - data.size())));
      if (got <= 0) break;  // end of the part, or its data is damaged: keep what came
      data.append(chunk, static_cast<qsizetype>(got));
    }
    total += data.size();
    parts.emplace(std::string(name), std::move(data));
    if (total >= limits.totalBytes) break;
  }
  return kSuccess;
}

}  // namespace

ResultCode ReadPackageParts(const std::string& path, const PartFilter& wanted, PackageParts& parts,
                            const PackageLimits& limits) {
  DeadlineSource source;  // outlives the reader
  ArchiveReader reader = NewZipReader();
  if (!reader) return kNotEnoughMemory;
  if (ResultCode rc = source.Open(reader.get(), path, kPackageTime); rc != kSuccess) return rc;
  return ReadParts(reader.get(), wanted, parts, limits);
}

ResultCode ReadPackageParts(std::span<const uint8_t> bytes, const PartFilter& wanted, PackageParts& parts,
                            const PackageLimits& limits) {
  ArchiveReader reader = NewZipReader();
  if (!reader) return kNotEnoughMemory;
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return kInvalidParameter;
  return ReadParts(reader.get(), wanted, parts, limits);
}

}  // namespace selvane::app
