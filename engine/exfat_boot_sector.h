// The boot region of an exFAT volume: the boot sector's fields, the checksum
// sector that guards the region, and the layout they describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace selvane {

// Byte offsets in the main (or backup) boot sector.
namespace exfat_boot {
inline constexpr size_t FileSystemName = 3;        // "EXFAT   "
inline constexpr size_t MustBeZero = 11;           // 53 bytes
inline constexpr size_t MustBeZeroLength = 53;
inline constexpr size_t PartitionOffset = 64;      // u64
inline constexpr size_t VolumeLength = 72;         // u64, sectors
inline constexpr size_t FatOffset = 80;            // u32, sectors
inline constexpr size_t FatLength = 84;            // u32, sectors
inline constexpr size_t ClusterHeapOffset = 88;    // u32, sectors
inline constexpr size_t ClusterCount = 92;         // u32
inline constexpr size_t RootCluster = 96;          // u32
inline constexpr size_t VolumeSerial = 100;        // u32
inline constexpr size_t VolumeFlags = 106;         // u16
inline constexpr size_t BytesPerSectorShift = 108; // u8
inline constexpr size_t SectorsPerClusterShift = 109;
inline constexpr size_t NumberOfFats = 110;
inline constexpr size_t BootSignature = 510;       // 0x55 0xAA
inline constexpr size_t Size = 512;                // the fields above lie in the first 512 bytes
}  // namespace exfat_boot
static_assert(exfat_boot::MustBeZero + exfat_boot::MustBeZeroLength == exfat_boot::PartitionOffset);
static_assert(exfat_boot::NumberOfFats < exfat_boot::BootSignature);

inline constexpr uint32_t kExFatBootRegionSectors = 12;  // sectors 0-10, checksum sector 11
inline constexpr uint32_t kExFatBackupRegionSector = 12; // sectors 12-23 repeat them
inline constexpr uint32_t kExFatMaxClusterBytes = 32u << 20;

// Sectors are relative to the volume and counted in the volume's own sectors.
struct ExFatGeometry {
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 1;
  uint64_t volumeSectors = 0;
  uint32_t fatOffset = 0;
  uint32_t fatLength = 0;
  uint32_t clusterHeapOffset = 0;  // sector of cluster 2
  uint32_t clusterCount = 0;       // clusters 2 .. clusterCount + 1
  uint32_t rootCluster = 0;
  uint32_t serial = 0;

  uint32_t ClusterBytes() const { return bytesPerSector * sectorsPerCluster; }
  uint32_t MaxCluster() const { return clusterCount + 1; }
  bool IsDataCluster(uint64_t cluster) const { return cluster >= 2 && cluster <= MaxCluster(); }
  uint64_t ClusterSector(uint32_t cluster) const {
    return clusterHeapOffset + uint64_t{cluster - 2} * sectorsPerCluster;
  }
  uint64_t HeapBytes() const { return uint64_t{clusterCount} * ClusterBytes(); }
};

// Reads the fields of one boot sector (512 bytes at least) and checks that they
// describe a volume: the name, the zero block, a sector size of 512 to 4,096
// bytes, clusters of at most 32 MiB, the FAT and the cluster heap inside the
// volume, at least one cluster and a root cluster in the heap.
bool ParseExFatBootSector(std::span<const uint8_t> sector, ExFatGeometry& out);

// The checksum over the first 11 sectors of a boot region (`region` holds them,
// of `bytesPerSector` each), skipping VolumeFlags and PercentInUse.
uint32_t ExFatBootChecksum(std::span<const uint8_t> region, uint32_t bytesPerSector);

// A boot region of 12 sectors whose boot sector parses and whose checksum
// sector (sector 11, the checksum repeated) matches sectors 0-10.
bool ParseExFatBootRegion(std::span<const uint8_t> region, ExFatGeometry& out);

// The main boot region, or when it is damaged the backup region (sectors 12-23),
// from the volume's first bytes (24 sectors of the volume's own size). A sector
// size is tried from its boot sector, then 512 to 4,096 for the backup.
bool FindExFatBootRegion(std::span<const uint8_t> firstBytes, ExFatGeometry& out);

}  // namespace selvane
