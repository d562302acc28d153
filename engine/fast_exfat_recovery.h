// The fast-mode engine of exFAT volumes: walks the directory tree from the
// root cluster, live and deleted directories alike, logs every deleted file,
// every file inside a deleted directory and the folders above them, and
// recovers a deleted file from its FAT chain when that chain is still whole
// and free, else from the contiguous clusters at its first cluster.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/exfat_boot_sector.h"
#include "engine/exfat_entry_set.h"
#include "engine/fat_allocation_bitmap.h"
#include "engine/fat_table.h"
#include "engine/fast_tree_engine.h"

namespace selvane {

// No exFAT directory is larger than this (the format's limit).
inline constexpr uint64_t kExFatMaxDirectoryBytes = 256ull << 20;

class CFastExFatRecovery final : public CFastTreeEngine {
 public:
  CFastExFatRecovery() : CFastTreeEngine(kEngineFastExFat) {}

  ResultCode FindFreeRun(uint64_t& sector, uint64_t& sectorCount) override;
  ResultCode LoadAllocationBitmap() override;

  const ExFatGeometry& Geometry() const { return geometry_; }

  // How a file's clusters are found: the FAT chain, or the contiguous run from
  // its first cluster. `trusted` is false when a chain was expected but is no
  // longer whole (a deleted file whose chain was zeroed or reused).
  struct DataPlan {
    bool followChain = false;
    bool trusted = true;
  };

 private:
  struct FolderInfo : TreeFolder {
    bool noFatChain = false;
    uint64_t dataLength = 0;
  };

  ResultCode OpenVolume() override;
  ResultCode EnsureBitmap();
  bool ClusterFree(uint32_t cluster) const;

  // The plan for `length` bytes from `first`; deleted items' chains are checked.
  DataPlan PlanData(uint32_t first, uint64_t length, bool noFatChain, bool deleted);
  // The clusters of an item in order, at most enough for `length` bytes (and
  // never more than the heap has); a chain that ends early or loops ends the list.
  std::vector<uint32_t> ItemClusters(uint32_t first, uint64_t length, bool followChain);
  // The bytes of a directory's clusters, in order; false when none could be read.
  bool ReadDirectoryBytes(const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out);

  // The scan.
  void StartWalk() override;
  void ReadDirectory(uint32_t directory) override;
  const TreeFolder* WalkedFolder(uint32_t cluster) const override;
  void AddFolder(const ExFatEntrySet& set, uint32_t parent, uint32_t parentDepth, bool deleted, uint64_t entrySector);
  void LogFile(const ExFatEntrySet& set, uint32_t directory, uint32_t depth, uint64_t entrySector);
  // Whether `count` clusters from `first` are all in the heap and free.
  bool RunFree(uint32_t first, uint64_t count) const;
  // Whether a logged file's clusters are whole and free and its first sector
  // fits its extension; `chainChecked` when PlanData already found its chain whole.
  bool CheckIntact(const ScanLogRecord& record, bool chainChecked);

  // Reading a found file: its chain when still whole, else its contiguous
  // run; zeros past its ValidDataLength.
  ResultCode CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                          const CopyProgress& progress, bool& stopped) override;
  uint32_t RootFolderId() const override { return geometry_.rootCluster; }

  ExFatGeometry geometry_;
  CFatTable fat_;
  FatAllocationBitmap bitmap_;

  std::map<uint32_t, FolderInfo> folders_;
  std::vector<uint8_t> sectorBuffer_;
};

}  // namespace selvane
