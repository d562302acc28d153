// The BIOS parameter block of a FAT boot sector: its fields read from bytes,
// and the rules every user derives from them (total sectors, FAT size, FAT32
// layout, fixed root directory), decided once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace selvane {

// Byte offsets of the fields in the boot sector.
namespace fat_boot {
inline constexpr size_t kBytesPerSector = 0x0B;     // 16-bit
inline constexpr size_t kSectorsPerCluster = 0x0D;  // 8-bit
inline constexpr size_t kReservedSectors = 0x0E;    // 16-bit
inline constexpr size_t kFatCount = 0x10;           // 8-bit
inline constexpr size_t kRootEntryCount = 0x11;     // 16-bit
inline constexpr size_t kTotalSectors16 = 0x13;     // 16-bit
inline constexpr size_t kMediaByte = 0x15;          // 8-bit
inline constexpr size_t kSectorsPerFat16 = 0x16;    // 16-bit
inline constexpr size_t kTotalSectors32 = 0x20;     // 32-bit
inline constexpr size_t kSectorsPerFat32 = 0x24;    // 32-bit, FAT32 only
inline constexpr size_t kRootCluster = 0x2C;        // 32-bit, FAT32 only
inline constexpr size_t kFat32Label = 0x52;         // "FAT32   ", FAT32 only
inline constexpr size_t kSignature = 0x1FE;         // 0x55 0xAA
inline constexpr size_t kSize = 512;                // bytes the parser reads
// Each field ends where the next one begins.
static_assert(kSectorsPerCluster == kBytesPerSector + 2 && kReservedSectors == kSectorsPerCluster + 1);
static_assert(kFatCount == kReservedSectors + 2 && kRootEntryCount == kFatCount + 1);
static_assert(kTotalSectors16 == kRootEntryCount + 2 && kMediaByte == kTotalSectors16 + 2);
static_assert(kSectorsPerFat16 == kMediaByte + 1 && kSectorsPerFat32 == kTotalSectors32 + 4);
static_assert(kFat32Label + 8 <= kSignature && kSignature + 2 == kSize);
}  // namespace fat_boot

// The fields as stored, and what follows from them.
struct FatBiosParameterBlock {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntryCount = 0;
  uint16_t totalSectors16 = 0;
  uint8_t mediaByte = 0;
  uint16_t sectorsPerFat16 = 0;
  uint32_t totalSectors32 = 0;
  uint32_t sectorsPerFat32 = 0;
  uint32_t rootCluster = 0;
  bool fat32Label = false;     // "FAT32   " at kFat32Label
  bool bootSignature = false;  // 0x55 0xAA at kSignature

  // The 32-bit count when it is set, else the 16-bit one.
  uint32_t TotalSectors() const { return totalSectors32 != 0 ? totalSectors32 : totalSectors16; }
  // The 16-bit FAT size when it is set, else the 32-bit one.
  uint32_t SectorsPerFat() const { return sectorsPerFat16 != 0 ? sectorsPerFat16 : sectorsPerFat32; }
  // FAT32 is laid out without a 16-bit FAT size (and without a fixed root
  // directory); the probe accepts that only with the "FAT32   " label.
  bool IsFat32Layout() const { return sectorsPerFat16 == 0; }
  // Sectors of the fixed FAT12/16 root directory, as many as its entries need.
  uint32_t RootDirSectors() const;
  // Sectors before the data area (cluster 2), in the boot sector's own sectors.
  uint64_t FirstDataSector() const;
};

// The fields of the first kSize bytes; none when fewer bytes are given.
std::optional<FatBiosParameterBlock> ReadFatBiosParameterBlock(std::span<const uint8_t> bootSector);

}  // namespace selvane
