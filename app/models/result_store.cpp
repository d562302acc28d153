/*
 * Fills the compact row store. Add copies each record's fields into a fixed row and appends its
 * name to one shared pool, keeping offset and length; Name slices the pool back out, and Record
 * reverses Add. GroupTypes then buckets the rows by normalised type name and writes each row's
 * type index back. Rows keep arrival order across Add calls, and GroupTypes must follow the last
 * Add, since only it sets typeIndex.
 */
#include "app/models/result_store.h"

#include <map>

#include "results/categories.h"
#include "results/type_names.h"

namespace selvane::app {

void ResultStore::Clear() {
  rows_.clear();
  // shrink_to_fit hands back the capacity of an earlier large load when a new one begins.
  rows_.shrink_to_fit();
  names_.clear();
  names_.shrink_to_fit();
  types_.clear();
}

void ResultStore::Add(std::span<const ScanLogRecord> records) {
  // Only the rows are reserved; the pool grows by appending.
  rows_.reserve(rows_.size() + records.size());
  for (const ScanLogRecord& record : records) {
    const std::string_view name = record.NameView();
    ResultRow row;
    row.creationTime = record.CreationTime;
    row.accessTime = record.AccessTime;
    row.writeTime = record.WriteTime;
    row.fileSize = record.FileSize;
    row.dataAreaSector = record.DataAreaSector;
    row.locationSector = record.LocationSector;
    row.partitionStart = record.PartitionStart;
    row.engineCode = record.EngineCode;
    row.isFolder = record.IsFolder;
    row.folderDeleted = record.FolderDeleted;
    row.intact = record.Intact;
    row.recordNumber = record.RecordNumber;
    row.itemId = record.ItemId;
    row.clusterBytes = record.ClusterBytes;
    row.volumeLetter = record.VolumeLetter;
    // The offset is the pool size before the append: "a.jpg" then "b.png" get offsets 0 and 5.
    row.nameOffset = static_cast<uint32_t>(names_.size());
    row.nameLength = static_cast<uint16_t>(name.size());  // NameView never exceeds the 260-byte field
    names_.append(name);
    rows_.push_back(row);
  }
}

void ResultStore::GroupTypes(const SelectedTypes& selected) {
  types_.clear();
  // The map orders the groups by name, so type indices follow name order.
  std::map<std::string, std::vector<uint32_t>, std::less<>> groups;
  for (uint32_t i = 0; i < rows_.size(); ++i) groups[NormalisedTypeName(Name(i))].push_back(i);

  // Types without an option of their own are shown only while "other" is among the selected
  // options.
  const bool otherSelected = FindTypeOption(selected, "other").has_value();
  types_.reserve(groups.size());
  for (auto& [name, rows] : groups) {
    ResultType type;
    type.name = name;
    type.option = FindTypeOption(selected, name);
    const TypeOption* option = type.option ? TypeOptionById(*type.option) : nullptr;
    type.category = option ? option->category : TypeCategory::Other;
    type.shown = option != nullptr || otherSelected;
    type.rows = std::move(rows);
    const auto typeIndex = static_cast<uint32_t>(types_.size());
    // Writing the index back lets ResultSet count checks per type from a row alone.
    for (uint32_t row : type.rows) rows_[row].typeIndex = typeIndex;
    types_.push_back(std::move(type));
  }
}

// Valid only until the pool changes; Add or Clear can move or free the bytes the view points to.
std::string_view ResultStore::Name(uint32_t index) const {
  const ResultRow& r = rows_[index];
  return std::string_view(names_).substr(r.nameOffset, r.nameLength);
}

std::string_view ResultStore::Extension(uint32_t index) const { return ExtensionOf(Name(index)); }

ScanLogRecord ResultStore::Record(uint32_t index) const {
  const ResultRow& r = rows_[index];
  ScanLogRecord record;
  record.VolumeLetter = r.volumeLetter;
  record.EngineCode = r.engineCode;
  record.IsFolder = r.isFolder;
  record.FolderDeleted = r.folderDeleted;
  record.Intact = r.intact;
  record.RecordNumber = r.recordNumber;
  record.ItemId = r.itemId;
  record.ClusterBytes = r.clusterBytes;
  record.CreationTime = r.creationTime;
  record.AccessTime = r.accessTime;
  record.WriteTime = r.writeTime;
  record.FileSize = r.fileSize;
  record.DataAreaSector = r.dataAreaSector;
  record.LocationSector = r.locationSector;
  record.PartitionStart = r.partitionStart;
  record.SetName(Name(index));
  return record;
}

}  // namespace selvane::app
