/*
 * Keeps one bit per data cluster (index 0 for cluster 2), filled from the FAT, from a list of
 * flags or from an exFAT on-disk bitmap. FindFreeRun maps a sector to a cluster index and offset,
 * asks FindBit for the next free cluster and then the next used one, and maps both back to sectors
 * clipped to the volume's end.
 */
#include "engine/fat_allocation_bitmap.h"

#include <algorithm>

namespace selvane {

ResultCode FatAllocationBitmap::Load(CFatTable& fat, const FatVolumeGeometry& geometry) {
  // Cleared first, so a FAT read error leaves the bitmap marked as not loaded.
  loaded_ = false;
  clusters_ = geometry.clusterCount;
  bits_.assign(static_cast<size_t>((clusters_ + 7) / 8), 0);
  for (uint32_t c = 2; c <= geometry.MaxCluster(); ++c) {
    uint32_t value = 0;
    ResultCode rc = fat.NextFatEntry(c, value);
    if (rc != kSuccess) return rc;
    if (value == 0) continue;
    Set(c - 2);
    // A cluster named as a successor counts as used even when its own entry reads 0.
    if (ClassifyFatEntry(value, geometry) == FatLink::Next) Set(value - 2);
  }
  loaded_ = true;
  return kSuccess;
}

void FatAllocationBitmap::Assign(std::vector<bool> allocated) {
  clusters_ = allocated.size();
  bits_.assign(static_cast<size_t>((clusters_ + 7) / 8), 0);
  for (uint64_t i = 0; i < clusters_; ++i)
    if (allocated[i]) Set(i);
  loaded_ = true;
}

void FatAllocationBitmap::AssignBytes(std::span<const uint8_t> bytes, uint64_t clusters) {
  clusters_ = clusters;
  // Filled with 0xFF before the copy, so bytes the span lacks count as in use.
  bits_.assign(static_cast<size_t>((clusters_ + 7) / 8), 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), bits_.size()), bits_.begin());
  loaded_ = true;
}

uint64_t FatAllocationBitmap::FindBit(uint64_t from, bool allocated) const {
  const uint8_t skip = allocated ? 0x00 : 0xFF;  // bytes with no bit of the wanted kind
  uint64_t i = from;
  while (i < clusters_) {
    // Whole bytes are skipped only from a byte boundary; from 5, bits 5 to 7 are tested one by one
    // first.
    if (i % 8 == 0 && bits_[i / 8] == skip) {
      i += 8;
      continue;
    }
    if (IsAllocated(i) == allocated) return i;
    ++i;
  }
  return clusters_;
}

void FatAllocationBitmap::FindFreeRun(uint64_t& sector, uint64_t& sectorCount, uint64_t firstDataSector,
                                      uint32_t sectorsPerCluster, uint64_t volumeSectors) const {
  sectorCount = 0;
  if (sector >= volumeSectors || sectorsPerCluster == 0) {
    sector = volumeSectors;
    return;
  }
  const uint64_t relative = sector < firstDataSector ? 0 : sector - firstDataSector;
  const uint64_t cluster = relative / sectorsPerCluster;
  uint64_t offset = relative % sectorsPerCluster;
  // Example, data at 100 and 4 sectors per cluster: sector 103 is index 0, offset 3; if index 0 is
  // free and index 2 is the next used one, the run is 103 to 108, 5 sectors.
  uint64_t start = cluster >= clusters_ ? cluster : FindBit(cluster, false);
  // When no free cluster is left, start is clusters_, so the run is the tail after the last
  // cluster, possibly empty.
  if (start != cluster) offset = 0;  // a later run starts at its first sector
  uint64_t runStart = firstDataSector + start * sectorsPerCluster + offset;
  uint64_t runEnd = volumeSectors;
  if (start < clusters_) {
    const uint64_t end = FindBit(start, true);
    if (end < clusters_) runEnd = firstDataSector + end * sectorsPerCluster;
  }
  runStart = std::min(runStart, volumeSectors);
  runEnd = std::min(runEnd, volumeSectors);
  sector = runStart;
  sectorCount = runEnd > runStart ? runEnd - runStart : 0;
}

}  // namespace selvane
