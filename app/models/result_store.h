// The found records of a loaded scan, held compactly for the result views.
// A million records must stay browsable: every field of a record but its
// 260-byte name field is kept in a fixed row, and the names are packed into one
// pool, so a row costs about a hundred bytes plus its name instead of 346.
// The full record is rebuilt on demand (preview, recovery, CheckedFiles).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/scan_log_record.h"
#include "results/selected_types.h"

namespace selvane::app {

struct ResultRow {
  uint64_t creationTime = 0;
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  uint64_t fileSize = 0;
  uint64_t dataAreaSector = 0;
  uint64_t locationSector = 0;
  uint64_t partitionStart = 0;
  uint32_t engineCode = 0;
  uint32_t isFolder = 0;
  uint32_t folderDeleted = 0;
  uint32_t intact = 0;
  uint32_t recordNumber = 0;
  uint32_t itemId = 0;
  uint32_t clusterBytes = 0;
  uint32_t nameOffset = 0;  // into the store's name pool
  uint32_t typeIndex = 0;   // into ResultStore::types()
  uint16_t nameLength = 0;
  uint16_t volumeLetter = 0;

  bool IsFolderRow() const { return isFolder == 1; }
};

// One type branch of the result tree: the records of one normalised type name.
struct ResultType {
  std::string name;                    // "jpg", "unknow", ...
  std::optional<TypeOptionId> option;  // the type option registered for the name
  // Shown under this category; types without an option go to Other, and only
  // while the "other" option is selected (else they are not shown at all).
  TypeCategory category = TypeCategory::Other;
  bool shown = false;
  std::vector<uint32_t> rows;  // store rows in the order the records came
};

class ResultStore {
 public:
  void Clear();
  // Appends records (a search returns one batch per source).
  void Add(std::span<const ScanLogRecord> records);
  // Groups the rows by normalised type name (types() in name order) and decides
  // where each type is shown from the selected type options.
  void GroupTypes(const SelectedTypes& selected);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const ResultRow& row(uint32_t index) const { return rows_[index]; }
  std::string_view Name(uint32_t index) const;
  // The text after the last "." of the name; empty without one.
  std::string_view Extension(uint32_t index) const;
  // The record as stored in the scan log (bytes after the name's NUL are zero).
  ScanLogRecord Record(uint32_t index) const;
  const std::vector<ResultType>& types() const { return types_; }

 private:
  std::vector<ResultRow> rows_;
  std::string names_;
  std::vector<ResultType> types_;
};

}  // namespace selvane::app
