/*
 * Tells file systems apart from a volume's first bytes. Each test reads fields at fixed offsets
 * and rejects what the format rules out. The FAT tests share a parsed parameter block and refuse
 * locked volumes. ClassifyVolume runs the tests in a fixed order, and the first one that passes
 * names the kind.
 */
#include "engine/file_system_probes.h"

#include "engine/exfat_boot_sector.h"
#include "engine/fat_boot_sector.h"
#include "platform/byte_reader.h"

namespace selvane {
namespace {

// The two-byte boot signature at the end of a 512-byte sector.
bool HasBootSignature(const ByteReader& r) { return r.U8(510) == 0x55 && r.U8(511) == 0xAA; }

bool IsFatClusterSize(uint8_t spc) {
  return spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64 || spc == 128;
}

}  // namespace

// Checks the "NTFS    " OEM name, a sector size that is a multiple of 512, zero reserved sectors,
// a supported cluster size and a nonzero 64-bit sector count.
bool IsNtfsBootSector(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  if (!r.Fits(0, 512)) return false;
  if (!r.Equals(3, "NTFS    ")) return false;
  if (r.U16(0x0B) % 512 != 0) return false;
  if (r.U16(0x0E) != 0) return false;
  uint8_t spc = r.U8(0x0D);
  // NTFS takes 1 to 64 sectors per cluster here; 128 is refused even though the FAT list allows
  // it.
  if (spc == 128 || !IsFatClusterSize(spc)) return false;
  if (r.U64(0x28) == 0) return false;
  // The bytes where FAT keeps its FAT count, root entries, 16-bit sizes and 32-bit size must all
  // be zero in an NTFS sector.
  for (size_t offset : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x20, 0x21, 0x22, 0x23})
    if (r.U8(offset) != 0) return false;
  return HasBootSignature(r);
}

// A sector is locked when its OEM name is "-FVE-FS-", or when it carries the fixed byte pattern
// checked below.
bool IsLockedVolume(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  if (!r.Fits(0, 512)) return false;
  if (r.Equals(3, "-FVE-FS-")) return true;
  for (size_t i = 0; i < 8; ++i)
    if (r.U8(0x1E0 + i) != 0x78) return false;
  for (size_t i = 0; i < 19; ++i)
    if (r.U8(0x1E8 + i) != 0xFF) return false;
  return r.U8(0x1FB) == 0x00 && r.U8(0x1FC) == 0x1F && r.U8(0x1FD) == 0x2C;
}

// Any block with a nonzero 16-bit FAT size passes, FAT12 included; the type is settled later by
// cluster count.
bool IsFat16BootSector(std::span<const uint8_t> sector) {
  const std::optional<FatBiosParameterBlock> b = ReadFatBiosParameterBlock(sector);
  return b && b->fatCount != 0 && (b->totalSectors16 != 0 || b->totalSectors32 != 0) &&
         IsFatClusterSize(b->sectorsPerCluster) && b->sectorsPerFat16 >= 1 && b->bootSignature;
}

bool IsFat32BootSector(std::span<const uint8_t> sector) {
  const std::optional<FatBiosParameterBlock> b = ReadFatBiosParameterBlock(sector);
  return b && b->fat32Label && b->fatCount != 0 && b->totalSectors32 != 0 && IsFatClusterSize(b->sectorsPerCluster) &&
         b->sectorsPerFat32 != 0 && b->bootSignature;
}

bool IsFatBootSector(std::span<const uint8_t> sector) {
  const std::optional<FatBiosParameterBlock> b = ReadFatBiosParameterBlock(sector);
  if (!b || IsLockedVolume(sector)) return false;
  // The zero guards keep the division below from dividing by zero.
  if (b->bytesPerSector == 0 || b->sectorsPerCluster == 0 || b->bytesPerSector % 512 != 0) return false;
  // Unsigned 32-bit arithmetic on purpose: a volume whose metadata exceeds its
  // size wraps to a huge count and is refused by the limit below.
  const uint32_t metadata = static_cast<uint32_t>(b->FirstDataSector());
  const uint32_t clusters = (b->TotalSectors() - metadata) / b->sectorsPerCluster;
  if (clusters >= 0x0FFFFFF0u) return false;
  // The size test comes first, and either layout test then decides.
  return IsFat16BootSector(sector) || IsFat32BootSector(sector);
}

bool IsExtSuperblock(std::span<const uint8_t> superblock) {
  ByteReader r(superblock);
  if (!r.Fits(0, 1024)) return false;
  // 0xEF53 is the ext magic number.
  if (r.U16(0x38) != 0xEF53) return false;
  uint32_t blocks = r.U32(0x04), inodes = r.U32(0x00), blocksPerGroup = r.U32(0x20), inodesPerGroup = r.U32(0x28);
  if (blocks == 0 || inodes == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
  uint32_t firstInode = r.U32(0x54);
  if (firstInode <= 2) return false;
  uint32_t firstDataBlock = r.U32(0x14);
  // Block groups counted from blocks and from inodes must match. Example: 8192 blocks, first data
  // block 1 and 8192 per group give 1; 2048 inodes at 2048 per group also give 1.
  if ((blocks - firstDataBlock - 1) / blocksPerGroup + 1 != (inodes - 1) / inodesPerGroup + 1) return false;
  uint32_t logBlockSize = r.U32(0x18);
  bool oneKiB = logBlockSize == 0;  // 1024 << log == 1024
  // With 1 KiB blocks the first data block is 1, otherwise 0.
  if (firstDataBlock != (oneKiB ? 1u : 0u)) return false;
  return inodes > firstInode;
}

bool IsExFatVolume(std::span<const uint8_t> firstBytes) {
  ExFatGeometry geometry;
  if (FindExFatBootRegion(firstBytes, geometry)) return true;
  // The boot sector alone is enough only when the buffer is too short to hold the whole boot
  // region; a full region that failed above is refused.
  return ParseExFatBootSector(firstBytes, geometry) &&
         firstBytes.size() < size_t{geometry.bytesPerSector} * kExFatBootRegionSectors;
}

// The order decides which kind wins when a sector passes more than one test.
FileSystemKind ClassifyVolume(std::span<const uint8_t> firstBytes) {
  if (IsNtfsBootSector(firstBytes)) return FileSystemKind::Ntfs;
  if (IsExFatVolume(firstBytes)) return FileSystemKind::ExFat;
  if (IsFatBootSector(firstBytes)) return FileSystemKind::Fat;
  // Needs 2,048 bytes, because the superblock sits in the second KiB.
  if (firstBytes.size() >= 2048 && IsExtSuperblock(firstBytes.subspan(1024, 1024))) return FileSystemKind::Ext;
  return FileSystemKind::Unknown;
}

const char* FileSystemKindName(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::Ntfs: return "ntfs";
    case FileSystemKind::Fat: return "fat";
    case FileSystemKind::Ext: return "ext";
    case FileSystemKind::ExFat: return "exFAT";
    case FileSystemKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace selvane
