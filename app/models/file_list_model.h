// The file list of the result page: the files of one type, with a check box
// per row and the columns File name, Size, Modified, Created, Path and Type;
// sortable by each column.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models/result_set.h"

namespace selvane::app {

// The folder path of a record as its scan log knows it ("Photos/2019/", "" for
// the root), or nothing where it does not know one (carved files, a failed query).
using FolderPathLookup = std::function<std::optional<std::string>(const ScanLogRecord&)>;

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { CheckAll = 0, FileName, Size, ModifiedTime, CreatedTime, Path, Type, ColumnCount };
  enum Role {
    StoreRowRole = Qt::UserRole + 1,  // the row's index in the result store
    IconPathRole,                     // "FileIcon/<icon>.png" of the row (FileName column)
    HeaderNameRole,                   // the header item's control name ("FileName", ...)
    HeaderImageRole,                  // the header item's background image text
    SortDirectionRole,                // the header item's direction value: 0, 1 or -1
  };
  // What the time and path columns show when there is nothing to show.
  static constexpr const char* kNoValue = "    ----    ";

  explicit FileListModel(ResultSet& results, QObject* parent = nullptr);

  void SetFolderPathLookup(FolderPathLookup lookup);
  // Header texts for the six text columns, in column order (language dependent).
  void SetHeaderTexts(const std::array<QString, 6>& texts);

  // Lists the files of a type (store type index) in the order they came; -1 empties the list.
  void ListTypeFiles(int typeIndex);
  int listedType() const { return listedType_; }
  uint32_t StoreRow(int row) const { return rows_[size_t(row)]; }

  // A row's check box changed.
  void CheckFileRow(int row, bool checked);
  // "ChkAllListSel": checks or unchecks every file of the listed type.
  void CheckAllRows(bool checked);
  // State of "ChkAllListSel": all rows checked, some, or none.
  Qt::CheckState AllRowsState() const;
  int CheckedRowCount() const;

  // A click on a header item: flips its direction (FileName and Type start
  // ascending, Size and the dates descending, Path keeps its value) and sorts
  // the rows stably. False for the check box column, which does not sort.
  bool SortFileList(int column);
  int sortColumn() const { return sortColumn_; }
  int direction(int column) const { return directions_[size_t(column)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // "ChkAllListSel" should show a new state.
  void allRowsStateChanged(Qt::CheckState state);

 private:
  // The path shown for a store row; nullptr where the scan log knows none.
  const std::string* FolderPath(uint32_t storeRow) const;
  void OnChecksChanged(const std::vector<uint32_t>& typeIndices);
  void OnLoaded();
  // One row's sort key, side by side with the others: the number of a column,
  // or the first sixteen case-folded bytes of its text, so that most
  // comparisons never reach into the rows or the names.
  struct SortEntry {
    uint64_t prefix = 0;
    uint64_t prefix2 = 0;
    uint32_t row = 0;
    uint8_t rank = 0;     // compared first: 0 for an absent text or a folder (Size), 1 otherwise
    bool longer = false;  // the text goes on past the prefix
  };
  static SortEntry TextEntry(uint32_t row, std::string_view text, bool present);
  // The row's sort key for a column, and the full comparison of two rows'
  // texts where the keys tie.
  SortEntry Entry(int column, uint32_t row) const;
  int Compare(int column, uint32_t a, uint32_t b) const;

  ResultSet& results_;
  FolderPathLookup pathLookup_;
  std::array<QString, 6> headerTexts_;
  std::vector<uint32_t> rows_;  // store rows in shown order
  int listedType_ = -1;
  std::array<int, ColumnCount> directions_{};
  int sortColumn_ = -1;
  // Folder paths, asked once per row: 0 not asked yet, 1 none, k >= 2 paths_[k - 2].
  mutable std::vector<uint32_t> pathIds_;
  mutable std::vector<std::string> paths_;
  mutable std::map<std::string, uint32_t, std::less<>> pathIndex_;
};

}  // namespace selvane::app
