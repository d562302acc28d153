/*
 * Keeps the source page's disk list as a two-level Qt tree. Top rows are drives or one image
 * group, and their children are shared ScanSource objects. A top row's index carries a null
 * internal pointer, and a child's index carries the address of its parent TopRow. FillDiskList
 * enumerates drives to rebuild the list, append arrivals or drop removals, and keeps
 * lastEnumeration_ so that a later call can tell what went away. AddImage appends image files.
 * sources_ keeps every source in creation order, and it is the list that FindEngineForRecord
 * searches to map a scan record back to its engine.
 */
#include "app/models/disk_list_model.h"

#include <algorithm>

#include "results/formatting.h"
#include "storage/disk_device.h"

namespace selvane::app {
namespace {

// Fills %1 of a Latin-1 format, so Markup("{f 5}%1{/f}", "ext4") gives "{f 5}ext4{/f}".
QString Markup(const char* format, const QString& value) { return QString::fromLatin1(format).arg(value); }

}  // namespace

// Until SetMessageText is called, a key is shown as itself, so an external drive reads "MSG0202
// 1".
DiskListModel::DiskListModel(QObject* parent)
    : QAbstractItemModel(parent), text_([](const char* key) { return QString::fromLatin1(key); }) {}

void DiskListModel::SetMessageText(MessageText text) {
  // A null function is ignored, so text_ is never left empty and every later text_ call stays
  // valid.
  if (text) text_ = std::move(text);
  // Existing rows are reported changed so that views fetch their texts again in the new language.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

// Only disk rows are matched, by name and sequence rather than diskNumber; the result is -1 when
// no row matches.
int DiskListModel::FindDiskRow(const PartitionRecord& record) const {
  // Drives are told apart by name and attachment: numbers move when an earlier drive goes away.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TopRow& row = *rows_[i];
    if (row.kind == RowKind::Disk && row.diskName == record.diskName && row.diskSequence == record.diskSequence)
      return int(i);
  }
  return -1;
}

void DiskListModel::FillDiskList(int mode, bool scanRunning) {
  DiskEnumerator enumerator;
  if (mode == 2) {
    std::vector<PartitionRecord> removed;
    // The fresh enumeration is compared against the previous one before the previous one is
    // overwritten.
    FindRemovedPartitions(enumerator, lastEnumeration_, removed);
    CopyAllPartitions(enumerator, lastEnumeration_);
    unreadable_ = enumerator.unreadable;
    for (const PartitionRecord& gone : removed) {
      const int row = FindDiskRow(gone);
      // When several partitions of one drive went away, the first of them removes the drive's row,
      // so the rest find no row and are skipped here.
      if (row < 0) continue;
      beginRemoveRows({}, row, row);
      // The drive's sources leave sources_ before the row goes; each ScanSource lives on while
      // anything else still holds its shared_ptr.
      for (const auto& source : rows_[size_t(row)]->children) RemoveSource(source);
      rows_.erase(rows_.begin() + row);
      endRemoveRows();
    }
    // Mode 2 only removes rows; it never adds any.
    return;
  }

  if (mode == 0) {
    // Mode 0 wraps the whole rebuild in one reset, so no per-row insert signals are sent; only
    // mode 1 signals each insertion.
    beginResetModel();
    rows_.clear();
    sources_.clear();  // frees every engine no running window still holds
  }
  EnumerateDisks(enumerator);
  CopyAllPartitions(enumerator, lastEnumeration_);
  unreadable_ = enumerator.unreadable;

  // Drives listed before this refresh are left as they are in mode 1; a drive
  // that arrived gets all of its partitions.
  const size_t listedBefore = rows_.size();
  std::vector<QModelIndex> added;
  PartitionRecord record;
  while (NextPartition(enumerator, record)) {
    // Internal drives are never listed.
    if (!IsExternalDrive(record.diskNumber)) continue;
    int row = FindDiskRow(record);
    if (mode == 1 && row >= 0 && size_t(row) < listedBefore) continue;
    // Each partition gets its own new source, which is both a child of its drive row and an entry
    // of sources_.
    auto source = std::make_shared<ScanSource>();
    source->kind = ScanSource::Kind::Partition;
    source->partition = record;
    sources_.push_back(source);
    if (row < 0) {
      auto disk = std::make_unique<TopRow>();
      disk->kind = RowKind::Disk;
      disk->diskNumber = record.diskNumber;
      disk->diskName = record.diskName;
      disk->diskSequence = record.diskSequence;
      disk->external = true;
      // A new drive row always goes after every existing row.
      row = int(rows_.size());
      if (mode == 1) beginInsertRows({}, row, row);
      rows_.push_back(std::move(disk));
      if (mode == 1) endInsertRows();
    }
    TopRow& disk = *rows_[size_t(row)];
    const int child = int(disk.children.size());
    if (mode == 1) beginInsertRows(index(row, 0), child, child);
    disk.children.push_back(source);
    if (mode == 1) {
      endInsertRows();
      // No partitionAdded signal is queued for rows added while a scan runs.
      if (!scanRunning) added.push_back(index(child, 0, index(row, 0)));
    }
  }
  if (mode == 0) endResetModel();
  // The signals go out only after every insertion has finished. Mode 1 only appends rows and
  // children, so the row numbers held in these indexes still hold.
  for (const QModelIndex& row : added) emit partitionAdded(row);
}

QModelIndex DiskListModel::AddImage(const std::string& path, uint16_t imageNumber) {
  // The image group row is made with the first image, after all the existing rows.
  QModelIndex group = ImageGroupIndex();
  if (!group.isValid()) {
    const int row = int(rows_.size());
    beginInsertRows({}, row, row);
    auto top = std::make_unique<TopRow>();
    top->kind = RowKind::ImageGroup;
    rows_.push_back(std::move(top));
    endInsertRows();
    group = index(row, 0);
  }
  auto source = std::make_shared<ScanSource>();
  source->kind = ScanSource::Kind::Image;
  source->imagePath = path;
  source->imageNumber = imageNumber;
  // The file size is read into imageBytes for the size column.
  GetFileSizeByPath(path, source->imageBytes);
  TopRow& top = *rows_[size_t(group.row())];
  const int child = int(top.children.size());
  beginInsertRows(group, child, child);
  top.children.push_back(source);
  sources_.push_back(source);
  endInsertRows();
  // The returned index is the new image's row below the group.
  return index(child, 0, group);
}

void DiskListModel::RemoveSource(const std::shared_ptr<ScanSource>& source) {
  // Every pointer equal to the source is dropped from sources_; the drive rows' children are left
  // unchanged.
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

QModelIndex DiskListModel::ImageGroupIndex() const {
  // The result is the first image group row, or an invalid index when no image has been added.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->kind == RowKind::ImageGroup) return index(int(i), 0);
  return {};
}

std::shared_ptr<ScanSource> DiskListModel::SourceAt(const QModelIndex& index) const {
  // Top rows carry a null pointer, so a drive or group row has no source.
  if (!index.isValid() || !index.internalPointer()) return nullptr;
  const auto* top = static_cast<const TopRow*>(index.internalPointer());
  return top->children[size_t(index.row())];
}

std::vector<std::shared_ptr<ScanSource>> DiskListModel::SourcesOfRow(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  if (auto source = SourceAt(index)) return {source};
  // For a drive or group row, the result is a copy of all its children, which is empty for a drive
  // without partitions.
  return rows_[size_t(index.row())]->children;
}

IFileRecoveryParse* DiskListModel::FindEngineForRecord(const ScanLogRecord& record) const {
  // Sources are searched in creation order, so the first one whose SourceId matches wins. The
  // result is null when none matches or the matching source holds no engine.
  for (const auto& source : sources_)
    if (source->SourceId() == record.VolumeLetter) return source->engine.get();
  return nullptr;
}

std::optional<std::string> DiskListModel::FolderPathOfRecord(const ScanLogRecord& record) const {
  // Carved records never look for an engine.
  if (record.EngineCode == kEngineCarving) return std::nullopt;
  IFileRecoveryParse* engine = FindEngineForRecord(record);
  if (!engine) return std::nullopt;
  std::string path;
  // Any status other than kSuccess yields nothing.
  if (engine->QueryFolderPath(record, path) != kSuccess) return std::nullopt;
  return path;
}

QModelIndex DiskListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= ColumnCount) return {};
  // Top rows carry a null internal pointer, and their children carry the TopRow's address. A
  // TopRow is held by unique_ptr, so that address stays the same when rows_ grows or shrinks.
  if (!parent.isValid()) return size_t(row) < rows_.size() ? createIndex(row, column, nullptr) : QModelIndex();
  // A child row cannot have children, so there is no third level.
  if (parent.internalPointer()) return {};  // sources have no children
  // The TopRow pointer stored in a child index identifies the parent row; the const_cast is needed
  // only because createIndex takes a void pointer.
  const TopRow* top = rows_[size_t(parent.row())].get();
  if (size_t(row) >= top->children.size()) return {};
  return createIndex(row, column, const_cast<TopRow*>(top));
}

QModelIndex DiskListModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !child.internalPointer()) return {};
  const auto* top = static_cast<const TopRow*>(child.internalPointer());
  // The parent's row is found by a linear search, so an index whose TopRow has since been removed
  // gets no parent.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].get() == top) return createIndex(int(i), 0, nullptr);
  return {};
}

int DiskListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(rows_.size());
  // Only column 0 of a top row has children.
  if (parent.internalPointer() || parent.column() != 0) return 0;
  return int(rows_[size_t(parent.row())]->children.size());
}

int DiskListModel::columnCount(const QModelIndex&) const { return ColumnCount; }

Qt::ItemFlags DiskListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant DiskListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (!index.internalPointer()) return TopData(*rows_[size_t(index.row())], index.column(), role);
  const auto* top = static_cast<const TopRow*>(index.internalPointer());
  return SourceData(*top, *top->children[size_t(index.row())], index.column(), role);
}

QVariant DiskListModel::TopData(const TopRow& row, int column, int role) const {
  // RowKindRole is answered for every column of a top row.
  if (role == RowKindRole) return int(row.kind);
  if (row.kind == RowKind::ImageGroup) {
    if (role == ObjectNameRole) return QStringLiteral("ImageFile");
    if (role == Qt::DisplayRole && column == NameColumn) {
      // The group's title follows the language, like the disk rows.
      const QString title = text_("MSG0530");
      // When the key has no text, the group title falls back to "Image File".
      return QStringLiteral("{f 7}{x 5}{i image_files.png 1 0}{x 2}%1{/f}").arg(title.isEmpty() ? QStringLiteral("Image File") : title);
    }
    // The other columns of the group show an empty text, and the other roles give nothing.
    return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  }
  if (role == DiskNumberRole) return row.diskNumber;
  if (role == Qt::ToolTipRole) return QString::fromStdString(row.diskName);
  if (role != Qt::DisplayRole) return {};
  if (column != NameColumn) return QString();
  const QString format = row.external ? QStringLiteral("{f 5}{x 5}{i removable_drive.png 1 0}{x 2}%1 %2{/5}")
                                      : QStringLiteral("{f 5}{x 5}{i physical_drive.png 1 0}{x 2}%1 %2{/5}");
  // The drive number is shown counted from 1, so diskNumber 0 is shown as 1. External drives use
  // MSG0202 and the others use MSG0201.
  return format.arg(text_(row.external ? "MSG0202" : "MSG0201"), QString::number(row.diskNumber + 1));
}

QVariant DiskListModel::SourceData(const TopRow& parent, const ScanSource& source, int column, int role) const {
  // A source row reports Image or Partition as its kind.
  if (role == RowKindRole) return int(source.kind == ScanSource::Kind::Image ? RowKind::Image : RowKind::Partition);
  if (source.kind == ScanSource::Kind::Image) {
    // Only column 0 carries an image.
    if (role == ImageRole && column == NameColumn) return QStringLiteral("file='image_file.png' dest='26,0,50,24'");
    if (role == Qt::ToolTipRole) return QString::fromStdString(source.imagePath);
    if (role != Qt::DisplayRole) return {};
    if (column == NameColumn) return Markup("{f 5}%1{/f}", QString::fromStdString(FileNameOfPath(source.imagePath)));
    if (column == SizeColumn) return Markup("{f 5}%1{/f}", QString::fromStdString(FormatSize(int64_t(source.imageBytes))));
    return QString();
  }
  const PartitionRecord& p = source.partition;
  if (role == ImageRole && column == NameColumn)
    return parent.external ? QStringLiteral("file='drive_usb.png' dest='28,0,50,24'")
                           : QStringLiteral("file='drive.png' dest='28,0,50,24'");
  if (role == Qt::ToolTipRole) {
    // Linux has no drive letters: the device and where it is mounted say which volume this is.
    QString tip = QString::fromStdString(p.devicePath);
    if (!p.mountPoint.empty()) tip += QStringLiteral(" (%1)").arg(QString::fromStdString(p.mountPoint));
    return tip;
  }
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case NameColumn:
      // A free size with its top bit set (negative as int64_t) shows "*:\" with no id or label.
      if (static_cast<int64_t>(p.freeBytes) < 0) return QStringLiteral("{f 5}{x 2}*:\\{/f}");
      return QStringLiteral("{f 5}{x 2}%1:\\ %2{/f}").arg(QString::number(p.volumeId), QString::fromStdString(p.label));
    case TypeColumn: return Markup("{f 5}%1{/f}", QString::fromStdString(p.fileSystem));
    // The size column shows the partition's total size, not its free space.
    case SizeColumn: return Markup("{f 5}%1{/f}", QString::fromStdString(FormatSize(int64_t(p.totalBytes))));
    default: return QString();
  }
}

}  // namespace selvane::app
