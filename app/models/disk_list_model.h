// The disk list of the source page: a row per external drive with its
// partitions and unpartitioned stretches below it, and the "ImageFile" group
// with a row per image file added. Row texts are the toolkit's inline markup.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/scan_source.h"
#include "storage/disk_enumerator.h"

namespace selvane::app {

class DiskListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Column { NameColumn = 0, TypeColumn, SizeColumn, ColumnCount };
  enum Role {
    ImageRole = Qt::UserRole + 1,  // the row's image text (column 0 of partition and image rows)
    RowKindRole,                   // RowKind
    ObjectNameRole,                // "ImageFile" for the image group
    DiskNumberRole,                // disk rows: the drive number of the enumeration (the row's tag)
  };
  enum class RowKind { Disk, Partition, ImageGroup, Image };
  // Text of a language key in the section "Messages" ("MSG0201", "MSG0202").
  using MessageText = std::function<QString(const char* key)>;

  explicit DiskListModel(QObject* parent = nullptr);

  void SetMessageText(MessageText text);

  // 0: rebuild the list (every source and its engine is freed); 1: add the
  // drives that arrived; 2: remove the drives that went away.
  void FillDiskList(int mode, bool scanRunning = false);
  // Adds an image file below the "ImageFile" group (made with the first image).
  QModelIndex AddImage(const std::string& path, uint16_t imageNumber);

  // The source of a partition or image row; none for a disk or group row.
  std::shared_ptr<ScanSource> SourceAt(const QModelIndex& index) const;
  // What a scan of the row covers: the row's own source, or each source below a disk row.
  std::vector<std::shared_ptr<ScanSource>> SourcesOfRow(const QModelIndex& index) const;
  // Every source, in creation order.
  const std::vector<std::shared_ptr<ScanSource>>& sources() const { return sources_; }
  // The engine of the first source whose identifier is the record's VolumeLetter.
  IFileRecoveryParse* FindEngineForRecord(const ScanLogRecord& record) const;
  // The folder path of a record as the engine that found it knows it; nothing
  // for carved files (they have no folder) and where the engine cannot say.
  std::optional<std::string> FolderPathOfRecord(const ScanLogRecord& record) const;
  // Drives the last enumeration could not read (no permission as a user).
  const std::vector<UnreadableDrive>& unreadableDrives() const { return unreadable_; }
  QModelIndex ImageGroupIndex() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A partition row added by a refresh (mode 1) that no running scan prevents
  // from being selected.
  void partitionAdded(const QModelIndex& row);

 private:
  struct TopRow {
    RowKind kind = RowKind::Disk;
    int32_t diskNumber = -1;  // the tag of a disk row
    std::string diskName;
    uint64_t diskSequence = 0;
    bool external = false;
    std::vector<std::shared_ptr<ScanSource>> children;
  };
  int FindDiskRow(const PartitionRecord& record) const;
  void RemoveSource(const std::shared_ptr<ScanSource>& source);
  QVariant TopData(const TopRow& row, int column, int role) const;
  QVariant SourceData(const TopRow& parent, const ScanSource& source, int column, int role) const;

  MessageText text_;
  std::vector<std::unique_ptr<TopRow>> rows_;
  std::vector<std::shared_ptr<ScanSource>> sources_;
  std::vector<PartitionRecord> lastEnumeration_;
  std::vector<UnreadableDrive> unreadable_;
};

}  // namespace selvane::app
