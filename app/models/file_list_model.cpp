/*
 * Lists the store rows of one file type from a ResultSet as a flat Qt table. rows_ holds store row
 * numbers in display order. Check states live in the ResultSet: the model forwards edits to it and
 * turns its checksChanged signal into dataChanged. Folder paths come from an injected lookup and
 * are cached per store row as ids into a list of unique strings. Sorting builds SortEntry keys
 * from the first 16 folded bytes of a text, compares whole texts only where those bytes tie, and
 * then moves persistent indexes to the rows' new positions.
 */
#include "app/models/file_list_model.h"

#include <algorithm>

#include "results/formatting.h"
#include "results/type_names.h"

namespace selvane::app {
namespace {

// The names are indexed by column, so their order must follow the Column enum, with CheckAll
// first.
constexpr std::array<const char*, FileListModel::ColumnCount> kHeaderNames = {
    "CheckAll", "FileName", "Size", "ModifiedTime", "CreatedTime", "Path", "Type"};

// Only ASCII A–Z are folded, and other bytes compare as unsigned values. A shorter text that is a
// prefix of a longer one comes first, so "ab" sorts before "abc". The result is -1, 0 or 1.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto fold = [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    };
    const unsigned ca = fold(a[i]), cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Texts that may be absent: an absent text comes first, two absent ones are equal.
int CompareTexts(std::string_view a, bool aPresent, std::string_view b, bool bPresent) {
  // Example: absent against present gives 0 - 1 = -1.
  if (!aPresent || !bPresent) return int(aPresent) - int(bPresent);
  return CompareIgnoringCase(a, b);
}

template <typename T>
int Sign(T a, T b) {
  // Only operator< is needed, so equal values give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string_view TypeText(const ResultStore& store, uint32_t row) {
  // Folder rows read "folder"; file rows read their extension, or "file" when they have none.
  if (store.row(row).IsFolderRow()) return "folder";
  const std::string_view extension = store.Extension(row);
  return extension.empty() ? std::string_view("file") : extension;
}

QString TimeText(uint64_t fileTime) {
  // A zero time and a time that does not format both show kNoValue.
  if (fileTime == 0) return QString::fromLatin1(FileListModel::kNoValue);
  const std::string text = FormatFileTime(fileTime);
  return text.empty() ? QString::fromLatin1(FileListModel::kNoValue) : QString::fromStdString(text);
}

}  // namespace

FileListModel::FileListModel(ResultSet& results, QObject* parent)
    : QAbstractTableModel(parent),
      results_(results),
      headerTexts_{QStringLiteral("File Name"), QStringLiteral("Size"), QStringLiteral("Modified Time"),
                   QStringLiteral("Created Time"), QStringLiteral("Path"), QStringLiteral("Type")} {
  // These connections let check changes and reloads reach the model.
  connect(&results_, &ResultSet::checksChanged, this, &FileListModel::OnChecksChanged);
  connect(&results_, &ResultSet::loaded, this, &FileListModel::OnLoaded);
}

void FileListModel::SetFolderPathLookup(FolderPathLookup lookup) {
  pathLookup_ = std::move(lookup);
  // A new lookup makes every cached path stale: all ids return to 0 ("not looked up"), so the next
  // FolderPath call asks the new lookup.
  pathIds_.assign(results_.store().size(), 0);
  paths_.clear();
  pathIndex_.clear();
  if (!rows_.empty()) emit dataChanged(index(0, Path), index(rowCount() - 1, Path), {Qt::DisplayRole});
}

void FileListModel::SetHeaderTexts(const std::array<QString, 6>& texts) {
  headerTexts_ = texts;
  // The header texts cover FileName to Type; the check column has no text.
  emit headerDataChanged(Qt::Horizontal, FileName, Type);
}

void FileListModel::OnLoaded() {
  beginResetModel();
  rows_.clear();
  // After a reload nothing is listed until ListTypeFiles is called.
  listedType_ = -1;
  pathIds_.assign(results_.store().size(), 0);
  paths_.clear();
  pathIndex_.clear();
  endResetModel();
}

void FileListModel::ListTypeFiles(int typeIndex) {
  beginResetModel();
  const auto& types = results_.store().types();
  // A type index out of range lists nothing, and CheckAllRows then does nothing.
  if (typeIndex >= 0 && size_t(typeIndex) < types.size()) {
    rows_ = types[size_t(typeIndex)].rows;
    listedType_ = typeIndex;
  } else {
    rows_.clear();
    listedType_ = -1;
  }
  endResetModel();
  emit allRowsStateChanged(AllRowsState());
}

void FileListModel::CheckFileRow(int row, bool checked) {
  if (row < 0 || size_t(row) >= rows_.size()) return;
  // The view's row number is mapped to its store row before the check is set.
  results_.SetChecked(rows_[size_t(row)], checked);
}

void FileListModel::CheckAllRows(bool checked) {
  if (listedType_ >= 0) results_.SetTypeChecked(uint32_t(listedType_), checked);
}

Qt::CheckState FileListModel::AllRowsState() const {
  return listedType_ < 0 ? Qt::Unchecked : results_.TypeCheckState(uint32_t(listedType_));
}

int FileListModel::CheckedRowCount() const {
  return listedType_ < 0 ? 0 : int(results_.CheckedCountOfType(uint32_t(listedType_)));
}

void FileListModel::OnChecksChanged(const std::vector<uint32_t>& typeIndices) {
  if (listedType_ < 0 || rows_.empty()) return;
  // An empty list means every type changed; otherwise the view is refreshed only when the listed
  // type is in the list.
  if (std::find(typeIndices.begin(), typeIndices.end(), uint32_t(listedType_)) == typeIndices.end() &&
      !typeIndices.empty())
    return;
  emit dataChanged(index(0, CheckAll), index(rowCount() - 1, CheckAll), {Qt::CheckStateRole});
  emit headerDataChanged(Qt::Horizontal, CheckAll, CheckAll);
  emit allRowsStateChanged(AllRowsState());
}

const std::string* FileListModel::FolderPath(uint32_t storeRow) const {
  // The cache is resized when the store's size differs from it.
  if (pathIds_.size() != results_.store().size()) pathIds_.assign(results_.store().size(), 0);
  uint32_t& id = pathIds_[storeRow];
  // Ids work as follows: 0 means not looked up, 1 means no path, and n ≥ 2 means paths_[n - 2].
  // For example, the first path found gets id 2 and is stored at paths_[0].
  if (id == 0) {
    std::optional<std::string> path;
    if (pathLookup_) path = pathLookup_(results_.store().Record(storeRow));
    if (!path) {
      id = 1;
    } else {
      std::string shown = "/" + *path;
      auto it = pathIndex_.find(shown);
      if (it == pathIndex_.end()) {
        // Identical paths share one string through pathIndex_.
        it = pathIndex_.emplace(shown, uint32_t(paths_.size()) + 2).first;
        paths_.push_back(std::move(shown));
      }
      id = it->second;
    }
  }
  // The pointer refers into paths_, so it holds only until another new path is appended.
  return id == 1 ? nullptr : &paths_[id - 2];
}

FileListModel::SortEntry FileListModel::TextEntry(uint32_t row, std::string_view text, bool present) {
  SortEntry entry;
  entry.row = row;
  entry.rank = present ? 1 : 0;
  // Up to 16 bytes are ASCII-lowercased and packed high byte first into two integers, so integer
  // order matches byte order. "Ab" gives a prefix of 0x6162000000000000, and its zero padding
  // sorts it before "abc".
  for (size_t i = 0; i < 16 && i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
    (i < 8 ? entry.prefix : entry.prefix2) |= uint64_t{c} << (56 - 8 * (i % 8));
  }
  // Only texts longer than 16 bytes can tie on both prefixes and still differ.
  entry.longer = text.size() > 16;
  return entry;
}

FileListModel::SortEntry FileListModel::Entry(int column, uint32_t row) const {
  const ResultStore& store = results_.store();
  const ResultRow& r = store.row(row);
  switch (column) {
    case FileName: {
      const std::string_view name = store.Name(row);
      return TextEntry(row, name, !name.empty());
    }
    // Folders get rank 0 so that they sort before files; the size itself is the whole key.
    case Size: return SortEntry{r.fileSize, 0, row, uint8_t(r.IsFolderRow() ? 0 : 1), false};
    case ModifiedTime: return SortEntry{r.writeTime, 0, row, 1, false};
    case CreatedTime: return SortEntry{r.creationTime, 0, row, 1, false};
    case Path: {
      const std::string* path = FolderPath(row);
      return TextEntry(row, path ? std::string_view(*path) : std::string_view(), path != nullptr);
    }
    case Type: return TextEntry(row, TypeText(store, row), true);
    // Any other column makes all rows equal, so a stable sort leaves their order unchanged.
    default: return SortEntry{0, 0, row, 0, false};
  }
}

// A full comparison is used only where the packed keys tie.
int FileListModel::Compare(int column, uint32_t a, uint32_t b) const {
  const ResultStore& store = results_.store();
  const ResultRow& ra = store.row(a);
  const ResultRow& rb = store.row(b);
  switch (column) {
    case FileName: {
      const std::string_view na = store.Name(a), nb = store.Name(b);
      return CompareTexts(na, !na.empty(), nb, !nb.empty());
    }
    case Size:
      // A folder comes before a file; two of a kind compare by size.
      if (ra.IsFolderRow() != rb.IsFolderRow()) return ra.IsFolderRow() ? -1 : 1;
      return Sign(ra.fileSize, rb.fileSize);
    // Times compare by value, so that they sort by date; a missing time (shown
    // as dashes) comes first.
    case ModifiedTime: return Sign(ra.writeTime, rb.writeTime);
    case CreatedTime: return Sign(ra.creationTime, rb.creationTime);
    case Path: {
      const std::string* pa = FolderPath(a);
      const std::string* pb = FolderPath(b);
      return CompareTexts(pa ? *pa : std::string_view(), pa != nullptr, pb ? *pb : std::string_view(), pb != nullptr);
    }
    // A type text is never absent, so no presence check is needed.
    case Type: return CompareIgnoringCase(TypeText(store, a), TypeText(store, b));
    default: return 0;
  }
}

bool FileListModel::SortFileList(int column) {
  // The check column and columns out of range leave the list as it is and return false.
  if (column <= CheckAll || column >= ColumnCount) return false;
  int& dir = directions_[size_t(column)];
  switch (column) {
    case FileName:
    // From any value other than 1, a text column turns ascending (1); from 1 it turns descending.
    case Type: dir = dir == 1 ? -1 : 1; break;
    case Size:
    case ModifiedTime:
    // From any value other than -1, size and time columns turn descending (-1); from -1 they turn
    // ascending.
    case CreatedTime: dir = dir == -1 ? 1 : -1; break;
    default: break;  // Path keeps its direction value
  }
  sortColumn_ = column;
  if (column == Path)
    for (uint32_t row : rows_) FolderPath(row);  // ask every path once, before comparing

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes are remembered by store row so that they can follow their rows through the
  // reorder.
  const QModelIndexList before = persistentIndexList();
  std::vector<uint32_t> persistentRows;
  persistentRows.reserve(size_t(before.size()));
  for (const QModelIndex& index : before) persistentRows.push_back(rows_[size_t(index.row())]);

  std::vector<SortEntry> entries(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) entries[i] = Entry(column, rows_[i]);
  const bool textColumn = column == FileName || column == Path || column == Type;
  auto less = [&](const SortEntry& a, const SortEntry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2;
    // Numeric keys are held whole in prefix, so only text columns where either text is longer than
    // 16 bytes reach the full comparison.
    if (!textColumn || (!a.longer && !b.longer)) return false;
    return Compare(column, a.row, b.row) < 0;
  };
  // A descending sort swaps the arguments of less, so stable_sort still keeps equal rows in their
  // listed order.
  if (dir == 1)
    std::stable_sort(entries.begin(), entries.end(), less);
  else
    std::stable_sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) { return less(b, a); });
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = entries[i].row;

  if (!before.isEmpty()) {
    // position maps each store row to its new view row; it is sized by the store because it is
    // indexed by store row.
    std::vector<int> position(results_.store().size(), -1);
    for (size_t i = 0; i < rows_.size(); ++i) position[rows_[i]] = int(i);
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
      after << index(position[persistentRows[size_t(i)]], before[i].column());
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  // The header images change to show the new sort arrow.
  emit headerDataChanged(Qt::Horizontal, FileName, Type);
  return true;
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
  const uint32_t storeRow = rows_[size_t(index.row())];
  const ResultStore& store = results_.store();
  const ResultRow& row = store.row(storeRow);
  // StoreRowRole is answered for any column.
  if (role == StoreRowRole) return storeRow;
  if (role == Qt::CheckStateRole && index.column() == CheckAll)
    return results_.IsChecked(storeRow) ? Qt::Checked : Qt::Unchecked;
  if (role == IconPathRole && index.column() == FileName) {
    const std::string type = row.IsFolderRow() ? std::string("folder") : std::string(store.Extension(storeRow));
    // The icon depends on the type and on whether the row is intact.
    return QString::fromStdString(FileIconPath(type, row.intact != 0));
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case FileName: {
      const std::string_view name = store.Name(storeRow);
      return QString::fromUtf8(name.data(), qsizetype(name.size()));
    }
    // Folders show no size.
    case Size: return row.IsFolderRow() ? QString() : QString::fromStdString(FormatSize(int64_t(row.fileSize)));
    case ModifiedTime: return TimeText(row.writeTime);
    case CreatedTime: return TimeText(row.creationTime);
    case Path: {
      const std::string* path = FolderPath(storeRow);
      // A row without a known folder shows kNoValue.
      return path ? QString::fromStdString(*path) : QString::fromLatin1(kNoValue);
    }
    case Type: {
      const std::string_view type = TypeText(store, storeRow);
      return QString::fromUtf8(type.data(), qsizetype(type.size()));
    }
    default: return {};
  }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != CheckAll || role != Qt::CheckStateRole) return false;
  // Only Qt::Checked checks the row; a partial state clears it.
  CheckFileRow(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
  return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == CheckAll) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  switch (role) {
    case Qt::DisplayRole: return section == CheckAll ? QString() : headerTexts_[size_t(section - 1)];
    // The check column's header shows the check state of the whole listed type.
    case Qt::CheckStateRole: return section == CheckAll ? QVariant(AllRowsState()) : QVariant();
    case HeaderNameRole: return QString::fromLatin1(kHeaderNames[size_t(section)]);
    case SortDirectionRole: return directions_[size_t(section)];
    case HeaderImageRole:
      // Columns other than the sort column get the plain background; the sort column shows an
      // arrow that follows its direction.
      if (section != sortColumn_) return QStringLiteral("file='list_header_bg.png' corner='0,1,0,1'");
      return directions_[size_t(section)] == 1 ? QStringLiteral("file='list_header_asc.png' corner='0,1,13,1'")
                                               : QStringLiteral("file='list_header_desc.png' corner='0,1,13,1'");
    default: return {};
  }
}

}  // namespace selvane::app
