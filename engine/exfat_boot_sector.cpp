/*
 * Validates an exFAT boot region and turns it into an ExFatGeometry. ParseExFatBootSector checks
 * one boot sector's fields and the layout they describe. ParseExFatBootRegion adds the
 * checksum-sector test on top of it. FindExFatBootRegion tries the main region first, then the
 * backup at sector 12 for each possible sector size. Every function writes `out` only on success,
 * so a failed call leaves the caller's geometry as it was.
 */
#include "engine/exfat_boot_sector.h"

#include "platform/byte_reader.h"

namespace selvane {

bool ParseExFatBootSector(std::span<const uint8_t> sector, ExFatGeometry& out) {
  ByteReader r(sector);
  if (!r.Fits(0, exfat_boot::Size) || !r.Equals(exfat_boot::FileSystemName, "EXFAT   ")) return false;
  if (r.U8(exfat_boot::BootSignature) != 0x55 || r.U8(exfat_boot::BootSignature + 1) != 0xAA) return false;
  for (size_t i = 0; i < exfat_boot::MustBeZeroLength; ++i)
    if (r.U8(exfat_boot::MustBeZero + i) != 0) return false;
  const uint32_t sectorShift = r.U8(exfat_boot::BytesPerSectorShift);
  const uint32_t clusterShift = r.U8(exfat_boot::SectorsPerClusterShift);
  // Shifts of 9 to 12 give 512 to 4,096-byte sectors; capping the sum at 25 keeps a cluster at
  // most 2^25 bytes, 32 MiB.
  if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return false;
  const uint8_t fats = r.U8(exfat_boot::NumberOfFats);
  if (fats != 1 && fats != 2) return false;

  ExFatGeometry g;
  g.bytesPerSector = 1u << sectorShift;
  g.sectorsPerCluster = 1u << clusterShift;
  g.volumeSectors = r.U64(exfat_boot::VolumeLength);
  g.fatOffset = r.U32(exfat_boot::FatOffset);
  g.fatLength = r.U32(exfat_boot::FatLength);
  g.clusterHeapOffset = r.U32(exfat_boot::ClusterHeapOffset);
  g.clusterCount = r.U32(exfat_boot::ClusterCount);
  g.rootCluster = r.U32(exfat_boot::RootCluster);
  g.serial = r.U32(exfat_boot::VolumeSerial);
  // Cluster numbers must fit the 28 bits the shared FAT reader keeps.
  if (g.clusterCount == 0 || g.clusterCount > 0x0FFFFFF5u) return false;
  // The first 24 sectors hold the main and backup boot regions, so a FAT can start no earlier.
  if (g.fatOffset < 24 || g.fatLength == 0) return false;
  // Each FAT holds an entry of 4 bytes for clusters 0 .. clusterCount + 1.
  if (uint64_t{g.fatLength} * g.bytesPerSector < (uint64_t{g.clusterCount} + 2) * 4) return false;
  const uint64_t fatEnd = g.fatOffset + uint64_t{g.fatLength} * fats;
  if (g.clusterHeapOffset < fatEnd) return false;
  const uint64_t heapEnd = g.clusterHeapOffset + uint64_t{g.clusterCount} * g.sectorsPerCluster;
  if (heapEnd > g.volumeSectors) return false;
  if (!g.IsDataCluster(g.rootCluster)) return false;
  out = g;
  return true;
}

uint32_t ExFatBootChecksum(std::span<const uint8_t> region, uint32_t bytesPerSector) {
  uint32_t sum = 0;
  const size_t length = std::min<size_t>(region.size(), size_t{bytesPerSector} * 11);
  for (size_t i = 0; i < length; ++i) {
    if (i == exfat_boot::VolumeFlags || i == exfat_boot::VolumeFlags + 1 || i == 112) continue;  // 112: PercentInUse
    // Rotate the 32-bit sum right by one, then add the byte.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}

bool ParseExFatBootRegion(std::span<const uint8_t> region, ExFatGeometry& out) {
  ExFatGeometry g;
  if (!ParseExFatBootSector(region, g)) return false;
  ByteReader r(region);
  const size_t bps = g.bytesPerSector;
  if (!r.Fits(0, bps * kExFatBootRegionSectors)) return false;
  const uint32_t sum = ExFatBootChecksum(region, g.bytesPerSector);
  // Sector 11 holds the checksum repeated in every 4-byte slot (128 copies for 512-byte sectors),
  // and each copy must match.
  for (size_t offset = bps * 11; offset < bps * 12; offset += 4)
    if (r.U32(offset) != sum) return false;
  out = g;
  return true;
}

bool FindExFatBootRegion(std::span<const uint8_t> firstBytes, ExFatGeometry& out) {
  if (ParseExFatBootRegion(firstBytes, out)) return true;
  // The backup lies 12 sectors in, so its byte offset depends on a sector size that is unknown
  // while the main region is damaged.
  for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
    const size_t backup = size_t{bps} * kExFatBackupRegionSector;
    // Sizes only grow, so once the bytes end before one backup offset, no larger size can fit
    // either.
    if (firstBytes.size() < backup) break;
    ExFatGeometry g;
    // The parsed sector size must equal the one tried, or the region was found at an offset that
    // does not match its own sectors.
    if (ParseExFatBootRegion(firstBytes.subspan(backup), g) && g.bytesPerSector == bps) {
      out = g;
      return true;
    }
  }
  return false;
}

}  // namespace selvane
