#include "engine/fat_volume.h"

#include <algorithm>

#include "engine/fat_boot_sector.h"
#include "engine/file_system_probes.h"

namespace selvane {
namespace {

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Highest cluster count whose entries fit into one copy of the FAT.
uint64_t ClustersTheFatHolds(FatType type, uint64_t fatBytes) {
  uint64_t entries = 0;
  switch (type) {
    case FatType::Fat12: entries = fatBytes * 2 / 3; break;
    case FatType::Fat16: entries = fatBytes / 2; break;
    case FatType::Fat32: entries = fatBytes / 4; break;
  }
  return entries > 2 ? entries - 2 : 0;
}

}  // namespace

bool ParseFatBootSector(std::span<const uint8_t> bootSector, FatVolumeGeometry& out) {
  // The probe decides what a FAT volume is; the geometry adds what reading it needs.
  if (!IsFatBootSector(bootSector)) return false;
  const std::optional<FatBiosParameterBlock> b = ReadFatBiosParameterBlock(bootSector);
  if (!b) return false;
  FatVolumeGeometry g;
  g.bytesPerSector = b->bytesPerSector;
  g.sectorsPerCluster = b->sectorsPerCluster;
  g.reservedSectors = b->reservedSectors;
  g.fatCount = b->fatCount;
  g.totalSectors = b->TotalSectors();
  g.sectorsPerFat = b->SectorsPerFat();
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !IsPowerOfTwo(g.bytesPerSector)) return false;
  if (!IsPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > 128) return false;
  if (g.reservedSectors == 0 || g.fatCount == 0 || g.sectorsPerFat == 0) return false;

  const bool fat32 = b->IsFat32Layout();
  g.rootEntryCount = fat32 ? 0 : b->rootEntryCount;
  g.rootCluster = fat32 ? b->rootCluster : 0;
  g.rootDirSectors = b->RootDirSectors();
  g.firstDataSector = b->FirstDataSector();
  g.rootDirSector = g.firstDataSector - g.rootDirSectors;
  if (g.totalSectors <= g.firstDataSector) return false;

  const uint64_t dataClusters = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  if (fat32)
    g.type = FatType::Fat32;
  else
    g.type = dataClusters < 4085 ? FatType::Fat12 : FatType::Fat16;
  // A damaged size field must not make the engine look past the FAT's end or
  // beyond the largest cluster number the format can hold.
  uint64_t clusters = std::min(dataClusters, ClustersTheFatHolds(g.type, g.FatBytes()));
  clusters = std::min<uint64_t>(clusters, 0x0FFFFFF5u);
  if (clusters == 0) return false;
  g.clusterCount = static_cast<uint32_t>(clusters);
  if (fat32 && !g.IsDataCluster(g.rootCluster)) return false;
  out = g;
  return true;
}

}  // namespace selvane
