// The formatted-volume engine of exFAT (EngineCode 6): rebuilds folders and
// files of an exFAT volume that was formatted again (or lost its tree) from
// directory clusters found anywhere in the walk. It never follows the FAT.
//
// The deep scan coordinator drives it:
//
//   StartLog("")  or  StartLog(<earlier "Pro_ExFat_" log name>)
//   PrepareWalk()
//   for each sector s of the walk, in ascending order:
//     if (IsExFatDirectorySector(data))  OnDirectorySector(data, s);
//   FinishWalk()
//
// Where clusters lie comes from the volume's boot region, or from its backup
// region when the main one is damaged (a quick format writes a new region of
// the same layout). Without either, the walk keeps its directory sectors and
// FinishWalk learns the layout from folder starts: a folder's entry set names
// its first cluster, and a sector that begins with an entry set may be where
// that cluster starts; each such pair votes for a cluster size and heap
// offset, and the layout most pairs agree on (two at least) is taken. Each directory sector names its cluster, which is read
// whole, once, and its entry sets kept. FinishWalk files each directory
// cluster under the folder whose entry set names a contiguous run holding it;
// a directory whose own entry set was never found (it lay in the old root)
// becomes "LostFolder<cluster>" in the root. Files are read as contiguous
// runs from their first cluster, zeros past their ValidDataLength.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/exfat_file_data.h"
#include "engine/partition_volume_engine.h"
#include "results/scan_log.h"

namespace selvane {

class CProfessionalExFatRecovery final : public CPartitionVolumeEngine {
 public:
  CProfessionalExFatRecovery() : CPartitionVolumeEngine(kEngineProExFat, {.searchNeedsLog = true}) {}

  // --- The walk ---
  // Forgets an earlier walk and opens `logName` (a resumed scan's earlier log)
  // or a new "Pro_ExFat_" log in the scan folder it was given.
  ResultCode StartLog(const std::string& logName);
  // Reads the volume's boot region (or its backup) for the layout.
  ResultCode PrepareWalk();
  // A sector (absolute, of the source's sector size) holding an entry set.
  ResultCode OnDirectorySector(std::span<const uint8_t> data, uint64_t sector);
  // Writes the files and folders the walk found, and flushes the log.
  ResultCode FinishWalk();
  bool HasGeometry() const { return haveGeometry_; }

  // --- IFileRecoveryParse ---
  // The coordinator drives the walk; Scan does nothing.
  ResultCode Scan(const std::string&) override { return kSuccess; }

 private:
  // An entry set found in a directory cluster.
  struct FoundSet {
    ExFatEntrySet set;
    uint32_t directoryCluster = 0;
    uint64_t entrySector = 0;  // absolute, in the volume's sectors
  };
  // A folder as it will be logged.
  struct Folder {
    std::string name;
    uint32_t parent = 0;  // folder id of the parent; 0 for the root
    const FoundSet* entry = nullptr;
    uint32_t depth = 0;
  };

  ResultCode OpenVolume() override;
  ResultCode PlaceSector(uint64_t sector);
  // The layout most (folder first cluster, folder start sector) pairs agree on.
  bool LearnGeometry();
  ResultCode ReadDirectoryCluster(uint32_t cluster);
  // The folder id that holds a directory cluster: its folder's first cluster,
  // or the first of a run of clusters no found folder owns.
  uint32_t FolderOf(uint32_t cluster) const;
  uint32_t Depth(uint32_t folder, std::map<uint32_t, Folder>& folders) const;
  // A file's contiguous run under the layout its record gives; zeros past its ValidDataLength.
  ResultCode CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                          const CopyProgress& progress, bool& stopped) override;

  bool haveGeometry_ = false;
  ExFatVolumeAccess volume_;

  std::unordered_set<uint32_t> readClusters_;
  // Kept while no layout is known: every directory sector, those that begin
  // with an entry set, and the first clusters folders' entry sets name.
  std::vector<uint64_t> keptSectors_;
  std::vector<uint64_t> startSectors_;
  std::vector<uint32_t> folderStarts_;
  std::vector<std::unique_ptr<FoundSet>> found_;
  std::map<uint32_t, const FoundSet*> folderSets_;  // first cluster -> the folder's entry set
};

}  // namespace selvane
