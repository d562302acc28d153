// The fast-mode engine of FAT12/16/32 volumes: walks the directory tree from the
// root, live and deleted directories alike, logs every deleted file, every file
// inside a deleted directory and the folders above them, and recovers files by
// following the FAT (or, where a deleted file's entries are free, the next free
// clusters).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/fat_allocation_bitmap.h"
#include "engine/fat_directory_entry.h"
#include "engine/fat_table.h"
#include "engine/fat_volume.h"
#include "engine/fast_tree_engine.h"

namespace selvane {

class CFastFatRecovery final : public CFastTreeEngine {
 public:
  CFastFatRecovery() : CFastTreeEngine(kEngineFastFat) {}

  ResultCode FindFreeRun(uint64_t& sector, uint64_t& sectorCount) override;
  ResultCode LoadAllocationBitmap() override;

  const FatVolumeGeometry& Geometry() const { return geometry_; }

 private:
  struct FolderInfo : TreeFolder {
    bool ownEntryDeleted = false;
    bool walked = false;  // its first cluster was read as this folder
  };

  ResultCode OpenVolume() override;

  // The scan.
  void StartWalk() override { folders_.clear(); }
  void ReadDirectory(uint32_t directory) override;
  const TreeFolder* WalkedFolder(uint32_t cluster) const override;
  bool StartsLikeDirectory(const uint8_t* sector, size_t length, uint32_t parent) const;
  void AddFolder(const FatDirectoryEntry& entry, const std::string& name, bool deleted, uint32_t parent,
                 uint32_t parentDepth, uint64_t entrySector);
  void LogFile(const FatDirectoryEntry& entry, const std::string& name, uint32_t directory, uint32_t depth,
               uint64_t entrySector);
  // The cluster of a deleted FAT32 entry whose high word was cleared: the
  // first free cluster with that low word that starts like the entry's
  // directory, or whose first sector matches the file's extension.
  uint32_t GuessDirectoryCluster(uint16_t low, uint32_t parent);
  uint32_t GuessFileCluster(uint16_t low, std::string_view extension);
  bool CheckIntact(const ScanLogRecord& record);
  // Reads one sector into sectorBuffer_, unless it holds that sector already.
  bool ReadCheckSector(uint64_t relativeSector);
  uint32_t NormalizeParent(uint32_t cluster) const;

  // Reading a found file: cluster by cluster along the FAT (or, for a
  // deleted file, the next free clusters).
  ResultCode CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                          const CopyProgress& progress, bool& stopped) override;
  uint32_t RootFolderId() const override { return geometry_.RootId(); }

  FatVolumeGeometry geometry_;
  CFatTable fat_;
  FatAllocationBitmap bitmap_;

  std::map<uint32_t, FolderInfo> folders_;
  std::vector<uint8_t> clusterBuffer_;  // one directory cluster (or the fixed root directory)
  std::vector<uint8_t> sectorBuffer_;   // one sector, for the checks of found entries
  uint64_t checkSector_ = UINT64_MAX;   // the sector in sectorBuffer_ (relative), if any
};

}  // namespace selvane
