/*
 * Collects the NTFS volumes a scan comes upon, each keyed by the sector where its MFT starts and
 * its record size. Reset must come first, because new entries copy its device and sector size.
 * AddMft records an MFT with known runs in the sorted known_. Locate files a found record under
 * one of those MFTs, or under the entry its position implies.
 */
#include "engine/ntfs_found_volumes.h"

#include <algorithm>
#include <limits>

namespace selvane {
namespace {

constexpr uint64_t kNoPosition = std::numeric_limits<uint64_t>::max();

}  // namespace

void NtfsFoundVolumes::Reset(const DiskDevice* device, uint32_t bytesPerSector, uint64_t assumedPartitionStart) {
  device_ = device;
  bytesPerSector_ = bytesPerSector;
  assumedPartitionStart_ = assumedPartitionStart;
  volumes_.clear();
  known_.clear();
  byId_.clear();
}

// A new entry assumes one sector a cluster and an MFT contiguous from key.first, and its id is its
// index in byId_. An existing entry is returned unchanged.
FoundNtfsVolume& NtfsFoundVolumes::Insert(Key key) {
  auto [it, added] = volumes_.try_emplace(key);
  FoundNtfsVolume& v = it->second;
  if (added) {
    v.id = static_cast<uint32_t>(byId_.size());
    byId_.push_back(key);
    v.partitionStart = assumedPartitionStart_;
    v.mft.device = device_;
    v.mft.bytesPerSector = bytesPerSector_;
    v.mft.recordSize = key.second;
    v.mft.sectorsPerRecord = key.second / bytesPerSector_;
    v.mft.sectorsPerCluster = 1;
    v.mft.emptyRunMeansContiguous = true;
    if (key.first != kNoPosition) {
      v.mft.partitionFirstSector = key.first;
      v.mft.mftFirstSector = key.first;
      v.mft.mftRuns.push_back(MftRun{});  // contiguous from key.first
    }
  }
  return v;
}

bool NtfsFoundVolumes::AddMft(uint64_t mftSector, std::span<const MftRun> runs, uint32_t sectorsPerCluster,
                              uint32_t recordSize) {
  if (runs.empty() || runs.front().sparse || runs.front().lcnDelta <= 0 || sectorsPerCluster == 0 ||
      !IsNtfsRecordSize(recordSize, bytesPerSector_) || mftSector == kNoPosition)
    return false;
  const uint64_t firstCluster = static_cast<uint64_t>(runs.front().lcnDelta);
  uint64_t offset = 0;
  // The first run's cluster, in sectors, is the MFT's offset in the partition: cluster 786,432 at
  // 8 sectors a cluster puts an MFT at sector 6,291,519 on a partition starting at 63. An offset
  // past mftSector would put the partition before sector 0.
  if (__builtin_mul_overflow(firstCluster, sectorsPerCluster, &offset) || offset > mftSector) return false;
  const Key key{mftSector, recordSize};
  FoundNtfsVolume& v = Insert(key);
  v.mftKnown = true;
  v.partitionStart = mftSector - offset;
  v.sectorsPerCluster = sectorsPerCluster;
  v.mft.partitionFirstSector = v.partitionStart;
  v.mft.mftFirstSector = mftSector;
  v.mft.sectorsPerCluster = sectorsPerCluster;
  v.mft.mftRuns.assign(runs.begin(), runs.end());
  v.mft.emptyRunMeansContiguous = false;
  // A repeated AddMft for the same key updates its entry without listing the key twice.
  if (!std::binary_search(known_.begin(), known_.end(), key))
    known_.insert(std::upper_bound(known_.begin(), known_.end(), key), key);
  return true;
}

const FoundNtfsVolume& NtfsFoundVolumes::Locate(uint64_t recordNumber, uint64_t sector, uint32_t recordSize) {
  const uint64_t sectorsPerRecord = recordSize / bytesPerSector_;
  uint64_t target = 0;
  // target is the record's sector offset in its MFT. A known MFT of this record size claims the
  // record only when its runs map target to the very sector it was found at. Otherwise the record
  // implies its own MFT: record 100 of 2-sector records found at sector 10,200 implies an MFT at
  // 10,000. On overflow, or when that MFT would lie before sector 0, the record gets the entry
  // with no position.
  const bool fits = !__builtin_mul_overflow(recordNumber, sectorsPerRecord, &target);
  if (fits) {
    for (const Key& key : known_) {
      if (key.second != recordSize) continue;
      const FoundNtfsVolume& v = volumes_.at(key);
      uint64_t absolute = 0, contiguous = 0;
      if (MapMftSector(v.mft, target, absolute, contiguous) && absolute == sector) return v;
    }
  }
  return Insert({fits && target <= sector ? sector - target : kNoPosition, recordSize});
}

const FoundNtfsVolume* NtfsFoundVolumes::ById(uint32_t id) const {
  return id < byId_.size() ? &volumes_.at(byId_[id]) : nullptr;
}

std::vector<const FoundNtfsVolume*> NtfsFoundVolumes::KnownMfts() const {
  std::vector<const FoundNtfsVolume*> out;
  for (const Key& key : known_) out.push_back(&volumes_.at(key));
  return out;
}

}  // namespace selvane
