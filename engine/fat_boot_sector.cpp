/*
 * Reads the BIOS parameter block fields at their fixed offsets, and derives from them the size of
 * the fixed root directory and the first data sector.
 */
#include "engine/fat_boot_sector.h"

#include "platform/byte_reader.h"

namespace selvane {

uint32_t FatBiosParameterBlock::RootDirSectors() const {
  if (IsFat32Layout() || bytesPerSector == 0) return 0;
  // 32 bytes per entry, rounded up: 512 entries at 512 bytes per sector take 32 sectors; the zero
  // check keeps the division defined.
  return (uint32_t{rootEntryCount} * 32 + bytesPerSector - 1) / bytesPerSector;
}

uint64_t FatBiosParameterBlock::FirstDataSector() const {
  // Widened before multiplying, so a large FAT count times the FAT size cannot wrap 32 bits.
  return reservedSectors + uint64_t{fatCount} * SectorsPerFat() + RootDirSectors();
}

std::optional<FatBiosParameterBlock> ReadFatBiosParameterBlock(std::span<const uint8_t> bootSector) {
  const ByteReader r(bootSector);
  if (!r.Fits(0, fat_boot::kSize)) return std::nullopt;
  FatBiosParameterBlock b;
  b.bytesPerSector = r.U16(fat_boot::kBytesPerSector);
  b.sectorsPerCluster = r.U8(fat_boot::kSectorsPerCluster);
  b.reservedSectors = r.U16(fat_boot::kReservedSectors);
  b.fatCount = r.U8(fat_boot::kFatCount);
  b.rootEntryCount = r.U16(fat_boot::kRootEntryCount);
  b.totalSectors16 = r.U16(fat_boot::kTotalSectors16);
  b.mediaByte = r.U8(fat_boot::kMediaByte);
  b.sectorsPerFat16 = r.U16(fat_boot::kSectorsPerFat16);
  b.totalSectors32 = r.U32(fat_boot::kTotalSectors32);
  b.sectorsPerFat32 = r.U32(fat_boot::kSectorsPerFat32);
  b.rootCluster = r.U32(fat_boot::kRootCluster);
  b.fat32Label = r.Equals(fat_boot::kFat32Label, "FAT32   ");
  // The signature is only recorded; the block is returned whether or not it is present.
  b.bootSignature = r.U8(fat_boot::kSignature) == 0x55 && r.U8(fat_boot::kSignature + 1) == 0xAA;
  return b;
}

}  // namespace selvane
