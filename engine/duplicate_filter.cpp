/*
 * Drops records that several engines report for the same file or folder. RemoveDuplicateRecords
 * orders records by engine rank, passes each to a DuplicateFilter and keeps the accepted ones in
 * their first order. The filter remembers, by data start sector, the file-system files and carved
 * extensions already seen, the folders of deleted-file engines, and empty FAT files by volume and
 * location sector; files_ counts files kept, lowered when a file-system file covers carved ones
 * seen before.
 */
#include "engine/duplicate_filter.h"

#include <algorithm>

#include "platform/text.h"
#include "results/categories.h"

namespace selvane {
namespace {

bool FromDeletedEngine(const ScanLogRecord& r) {
  return r.EngineCode == kEngineFastNtfs || r.EngineCode == kEngineFastFat || r.EngineCode == kEngineFastExFat;
}
bool FromFileSystemEngine(const ScanLogRecord& r) {
  // Any engine code not above kEngineProExFat, carving excepted, counts as a file-system engine;
  // this includes the deleted-file engines.
  return r.EngineCode <= kEngineProExFat && r.EngineCode != kEngineCarving;
}

// Whether a carved file with extension `carved` is the file a file-system
// record with extension `known` describes.
bool SameKind(std::string_view known, std::string_view carved) {
  // A "thm" record also covers a carved "jpg" at the same start.
  return CompareNoCase(known, carved) == 0 || (CompareNoCase(known, "thm") == 0 && CompareNoCase(carved, "jpg") == 0);
}

// Sorting order of the batch: deleted-file engines first, then the
// formatted-volume engines, then carving, so that the earlier wins.
int Rank(const ScanLogRecord& r) {
  if (FromDeletedEngine(r)) return 0;
  if (FromFileSystemEngine(r)) return 1;
  // Codes outside the three groups get rank 3 and come last.
  return r.EngineCode == kEngineCarving ? 2 : 3;
}

}  // namespace

bool DuplicateFilter::Add(const ScanLogRecord& record, std::optional<uint64_t> dataStart) {
  const bool folder = record.IsFolderRecord();
  if (!dataStart) {
    if (folder) return true;
    const bool emptyFatFile = (record.EngineCode == kEngineFastFat || record.EngineCode == kEngineProFat ||
                               record.EngineCode == kEngineFastExFat || record.EngineCode == kEngineProExFat) &&
                              record.ItemId == 0 && record.FileSize == 0;
    // Example: fast FAT and a later FAT engine both report an empty "a.txt" at one location
    // sector; the fast one comes first by rank, so the second is dropped.
    if (emptyFatFile && Repeats(record, emptyFatFiles_[{record.VolumeLetter, record.LocationSector}])) return false;
    ++files_;
    return true;
  }
  if (folder) {
    // Folders from engines outside the file-system group are kept; a file-system engine's folder
    // is dropped when a deleted-file engine's folder began at the same sector.
    if (!FromFileSystemEngine(record)) return true;
    if (FromDeletedEngine(record)) {
      deletedEngineFolders_.insert(*dataStart);
      return true;
    }
    return !deletedEngineFolders_.contains(*dataStart);
  }
  if (FromFileSystemEngine(record)) return AddFileSystemFile(record, *dataStart);
  if (record.EngineCode == kEngineCarving) return AddCarved(record, *dataStart);
  ++files_;
  return true;
}

bool DuplicateFilter::Repeats(const ScanLogRecord& record, std::vector<FileAt>& here) {
  const std::string_view name = record.NameView();
  // Only a record from a non-deleted-file engine can repeat, and only one matching a deleted-file
  // engine's record in size and case-insensitive name; every record that is kept is remembered.
  if (!FromDeletedEngine(record)) {
    for (const FileAt& known : here)
      if (known.fromDeletedEngine && known.size == record.FileSize && CompareNoCase(known.name, name) == 0)
        return true;
  }
  here.push_back(FileAt{FromDeletedEngine(record), record.FileSize, std::string(name)});
  return false;
}

bool DuplicateFilter::AddFileSystemFile(const ScanLogRecord& record, uint64_t start) {
  const std::string_view name = record.NameView();
  if (Repeats(record, fileSystemFiles_[start])) return false;
  ++files_;
  // Carved files listed before at this sector that this file covers.
  if (auto carved = carved_.find(start); carved != carved_.end()) {
    const std::string_view extension = ExtensionOf(name);
    const size_t before = carved->second.size();
    std::erase_if(carved->second, [&](const std::string& e) { return SameKind(extension, e); });
    // files_ goes down by the number of carved entries removed.
    files_ -= before - carved->second.size();
  }
  return true;
}

bool DuplicateFilter::AddCarved(const ScanLogRecord& record, uint64_t start) {
  const std::string_view extension = ExtensionOf(record.NameView());
  // A carved file is dropped when a file-system file starting there has the same kind of
  // extension.
  if (auto known = fileSystemFiles_.find(start); known != fileSystemFiles_.end()) {
    for (const FileAt& file : known->second)
      if (SameKind(ExtensionOf(file.name), extension)) return false;
  }
  carved_[start].emplace_back(extension);
  ++files_;
  return true;
}

void RemoveDuplicateRecords(std::vector<ScanLogRecord>& records,
                            const std::function<std::optional<uint64_t>(const ScanLogRecord&)>& dataStart) {
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps the given order within one rank, so the first of equal records wins.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Rank(records[a]) < Rank(records[b]); });
  DuplicateFilter filter;
  std::vector<bool> listed(records.size(), true);
  for (const size_t i : order) listed[i] = filter.Add(records[i], dataStart(records[i]));
  size_t kept = 0;
  // Records are compacted in their given order, not in rank order.
  for (size_t i = 0; i < records.size(); ++i)
    if (listed[i]) records[kept++] = records[i];
  records.resize(kept);
}

}  // namespace selvane
