// Decides which found records a deep scan lists: one record per file, although
// several engines may find the same file. The deleted-file engine's record of a
// file wins over the formatted-volume engine's record of it (same data start,
// size and name, ignoring case; for folders the same data start; for empty FAT
// files, which have no data, the same directory entry sector), and a
// file-system record wins over a carved file starting at the same sector with
// the same extension (or a carved "jpg" where a "thm" starts).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "results/scan_log_record.h"

namespace selvane {

class DuplicateFilter {
 public:
  // Takes one record, with the absolute sector its data begins at when the
  // caller knows it. Returns false when the record repeats one taken before
  // and is not listed. Records may come in any order: a file-system record
  // that comes after a carved file it covers makes that carved file a
  // duplicate, which FileCount() then leaves out.
  bool Add(const ScanLogRecord& record, std::optional<uint64_t> dataStart);
  // Files (not folders) listed so far.
  uint64_t FileCount() const { return files_; }

 private:
  struct FileAt {
    bool fromDeletedEngine = false;
    uint64_t size = 0;
    std::string name;
  };
  // Whether the deleted-file engine gave a file of this name and size in `here`;
  // the record is added to `here` when not.
  bool Repeats(const ScanLogRecord& record, std::vector<FileAt>& here);
  bool AddFileSystemFile(const ScanLogRecord& record, uint64_t start);
  bool AddCarved(const ScanLogRecord& record, uint64_t start);

  uint64_t files_ = 0;
  std::map<uint64_t, std::vector<FileAt>> fileSystemFiles_;  // by data start
  std::map<uint64_t, std::vector<std::string>> carved_;      // extensions of listed carved files, by start
  std::set<uint64_t> deletedEngineFolders_;                  // data starts of its folders
  // Empty FAT files, by source and the sector of their directory entry.
  std::map<std::pair<uint16_t, uint64_t>, std::vector<FileAt>> emptyFatFiles_;
};

// Removes from `records` those that repeat another record of the same source
// (see DuplicateFilter), keeping the order of the rest. `dataStart` gives the
// data start of a record when there is one.
void RemoveDuplicateRecords(std::vector<ScanLogRecord>& records,
                            const std::function<std::optional<uint64_t>(const ScanLogRecord&)>& dataStart);

}  // namespace selvane
