/*
 * Maps FAT clusters to sectors and back, and builds that mapping either from two clusters seen at
 * known sectors or from a boot sector. Cluster 0 stands for the fixed root directory lying just
 * before DataStart(), and cluster 1 has no sector. LearnGeometry derives the sectors per cluster
 * from the distance between the two sightings; GeometryFromBootSector converts the boot sector's
 * sizes into the caller's sector size.
 */
#include "engine/fat_geometry.h"

#include "engine/fat_boot_sector.h"
#include "engine/file_system_probes.h"

namespace selvane {
namespace {

constexpr bool IsClusterSize(uint64_t sectors) {
  // A power of two from 1 to 128.
  return sectors != 0 && sectors <= 128 && (sectors & (sectors - 1)) == 0;
}

}  // namespace

std::optional<uint64_t> FatGeometry::ClusterSector(uint32_t cluster) const {
  if (cluster == 0) {
    if (DataStart() < rootDirSectors) return std::nullopt;
    return DataStart() - rootDirSectors;
  }
  if (cluster == 1) return std::nullopt;
  // Example, DataStart() 2032 and 4 sectors per cluster: cluster 5 starts at 2044.
  return DataStart() + uint64_t{cluster - 2} * sectorsPerCluster;
}

std::optional<uint32_t> FatGeometry::ClusterStartingAt(uint64_t sector) const {
  if (sectorsPerCluster == 0 || sector < DataStart()) return std::nullopt;
  const uint64_t offset = sector - DataStart();
  // Only a cluster's first sector maps: 2044 gives 5, 2045 gives none.
  if (offset % sectorsPerCluster != 0) return std::nullopt;
  const uint64_t cluster = offset / sectorsPerCluster + 2;
  if (cluster > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(cluster);
}

std::optional<uint32_t> FatGeometry::ClusterContaining(uint64_t sector) const {
  if (sectorsPerCluster == 0) return std::nullopt;
  if (sector < DataStart()) {
    // Sectors within rootDirSectors before DataStart() belong to the fixed root directory, cluster
    // 0.
    if (DataStart() - sector <= rootDirSectors) return 0u;
    return std::nullopt;
  }
  const uint64_t cluster = (sector - DataStart()) / sectorsPerCluster + 2;
  if (cluster > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(cluster);
}

bool FatGeometry::ClusterHolds(uint32_t cluster, uint64_t sector) const {
  const std::optional<uint64_t> first = ClusterSector(cluster);
  return first && sector >= *first && sector - *first < ClusterSpan(cluster);
}

std::optional<FatGeometry> LearnGeometry(uint32_t cluster1, uint64_t sector1, uint32_t cluster2, uint64_t sector2,
                                         uint64_t partitionStart) {
  // Clusters 0 and 1 have no data sector, and one cluster seen twice gives no distance.
  if (cluster1 < 2 || cluster2 < 2 || cluster1 == cluster2) return std::nullopt;
  const bool firstIsLow = cluster1 < cluster2;
  const uint32_t low = firstIsLow ? cluster1 : cluster2;
  const uint32_t high = firstIsLow ? cluster2 : cluster1;
  const uint64_t lowSector = firstIsLow ? sector1 : sector2;
  const uint64_t highSector = firstIsLow ? sector2 : sector1;
  // Clusters lie in ascending order on the disk: a later cluster at an earlier
  // sector belongs to another volume (or to no volume at all).
  if (highSector <= lowSector) return std::nullopt;
  const uint64_t clusterDistance = high - low;
  const uint64_t sectorDistance = highSector - lowSector;
  if (sectorDistance % clusterDistance != 0) return std::nullopt;
  // Example: cluster 4 at 4976 and cluster 10 at 5000 are 6 clusters and 24 sectors apart, so 4
  // per cluster; cluster 2 then sits at 4968, and with partitionStart 2048 dataAreaSector is 2920.
  const uint64_t sectorsPerCluster = sectorDistance / clusterDistance;
  if (!IsClusterSize(sectorsPerCluster)) return std::nullopt;
  const uint64_t before = sectorsPerCluster * (low - 2);
  // A data area that would begin before sector 0 would wrap, so such sightings are rejected.
  if (lowSector < before) return std::nullopt;
  const uint64_t dataStart = lowSector - before;
  if (dataStart < partitionStart) return std::nullopt;
  FatGeometry g;
  g.sectorsPerCluster = static_cast<uint32_t>(sectorsPerCluster);
  // rootDirSectors is not set here: two cluster sightings say nothing of a fixed root.
  g.dataAreaSector = dataStart - partitionStart;
  g.partitionStart = partitionStart;
  return g;
}

std::optional<BootGeometry> GeometryFromBootSector(std::span<const uint8_t> bootSector, uint32_t sectorSize,
                                                   uint64_t partitionStart) {
  if (sectorSize == 0 || !IsFatBootSector(bootSector)) return std::nullopt;
  const std::optional<FatBiosParameterBlock> b = ReadFatBiosParameterBlock(bootSector);
  if (!b || b->bytesPerSector == 0 || b->sectorsPerCluster == 0) return std::nullopt;
  const uint64_t bootSectorSize = b->bytesPerSector;
  const uint64_t rootSectors = b->RootDirSectors();

  // Everything in the caller's sectors: byte sizes that are no whole number of
  // them cannot be addressed.
  const uint64_t clusterBytes = uint64_t{b->sectorsPerCluster} * bootSectorSize;
  const uint64_t dataBytes = b->FirstDataSector() * bootSectorSize;
  // Example: a cluster of one 4096-byte sector read in 512-byte sectors is 8 sectors; a 2048-byte
  // cluster read in 4096-byte sectors cannot be addressed and fails.
  if (clusterBytes % sectorSize != 0 || dataBytes % sectorSize != 0) return std::nullopt;
  BootGeometry out;
  out.geometry.sectorsPerCluster = static_cast<uint32_t>(clusterBytes / sectorSize);
  out.geometry.dataAreaSector = dataBytes / sectorSize;
  out.geometry.partitionStart = partitionStart;
  // Rounded up so the root's last partial sector is still covered.
  out.geometry.rootDirSectors = static_cast<uint32_t>((rootSectors * bootSectorSize + sectorSize - 1) / sectorSize);
  // 0 on a FAT12/16 layout, matching ClusterSector's use of cluster 0 for the fixed root.
  out.rootCluster = b->IsFat32Layout() ? b->rootCluster : 0;
  return out;
}

}  // namespace selvane
