// The part of the FAT and exFAT fast-mode engines that walks a volume's
// directory tree from its root: the queue of directories, each read once, the
// progress of a walk with no known end, and the folder records, which are
// written when the walk is over and only for the folders above a logged file.
// An engine derived from it reads one directory (queuing the folders it finds
// through QueueFolder) and copies one file's data.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/partition_volume_engine.h"
#include "results/scan_log_record.h"

namespace selvane {

class CFastTreeEngine : public CPartitionVolumeEngine {
 public:
  // A log name reopens that earlier scan's log; "" walks the tree into a new log.
  ResultCode Scan(const std::string& logName) final;

 protected:
  // A folder met in the walk, before its record is written.
  struct TreeFolder {
    ScanLogRecord record;  // as it will be logged; ItemId is its first cluster
    uint32_t parent = 0;   // first cluster of the directory holding its entry (the root's id for the root)
    uint32_t depth = 0;    // 1 for a folder in the root
  };

  using CPartitionVolumeEngine::CPartitionVolumeEngine;

  // Forgets an earlier walk's folders and prepares what the walk consults.
  virtual void StartWalk() = 0;
  // Reads one directory not read before; a read error ends only that directory.
  virtual void ReadDirectory(uint32_t directory) = 0;
  // The folder the walk knows by its first cluster, if any.
  virtual const TreeFolder* WalkedFolder(uint32_t cluster) const = 0;

  // Reads sectors counted from the volume's start, in its own sectors.
  ResultCode ReadVolumeSectors(uint64_t relativeSector, uint32_t count, uint8_t* buffer, uint32_t& sectorsRead) const;
  uint64_t AbsoluteSector(uint64_t relativeSector) const { return volume_.start + relativeSector; }
  void QueueFolder(uint32_t cluster) { directoryQueue_.push_back(cluster); }
  // Lists `directory` and the folders above it for WriteFolderRecords.
  void MarkFoldersToLog(uint32_t directory);

  VolumeSpan volume_;
  std::unordered_set<uint32_t> readClusters_;  // directory clusters read, so no cluster is walked twice

 private:
  ResultCode WalkTree();
  void WriteFolderRecords();

  std::deque<uint32_t> directoryQueue_;
  std::vector<uint32_t> foldersToLog_;
  std::unordered_set<uint32_t> foldersToLogSet_;
};

}  // namespace selvane
