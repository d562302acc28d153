/*
 * Reads the first kProbeBytes of a source and names the file system that starts there. RunProbe
 * resolves the source and reads its head, and ClassifyVolume picks the kind. With --json,
 * AddBootFacts adds fields read at fixed offsets of that kind's boot sector or superblock to a
 * JsonObject. TrimmedText keeps the text fields printable.
 */
#include <cstdio>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/scan_targets.h"
#include "engine/exfat_boot_sector.h"
#include "engine/fat_boot_sector.h"
#include "engine/file_system_probes.h"
#include "platform/byte_reader.h"
#include "storage/source.h"

namespace selvane::cli {

const char* const kProbeHelp =
    "Usage: selvane probe SOURCE [--json]\n"
    "\n"
    "Tells which file system starts at SOURCE. The first line of the output is one\n"
    "of: ntfs, fat, ext, unknown.\n"
    "\n"
    "SOURCE is a disk image file, a whole disk (/dev/sdb) or a partition (/dev/sdb1).\n"
    "The source is only read, never written.\n"
    "\n"
    "Options:\n"
    "  --json   print one JSON object with the facts of the boot sector instead\n"
    "\n"
    "Exit codes: 0 done, 2 usage error, 3 the source cannot be read (or is empty\n"
    "or shorter than 16 KiB).\n"
    "\n"
    "Example:\n"
    "  selvane probe /dev/sdb1\n";

namespace {

// Takes the bytes at offset and strips trailing spaces and NULs, so a padded "NO NAME    " becomes
// "NO NAME". It then replaces each control or non-ASCII byte with '?'. Trimming runs first, so
// trailing NULs are dropped rather than turned into '?'.
std::string TrimmedText(const ByteReader& r, size_t offset, size_t length) {
  auto bytes = r.Span(offset, length);
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return text;
}

// "locked" is added for every kind. A kind with no branch below adds nothing else, so unknown
// volumes report only that flag.
void AddBootFacts(FileSystemKind kind, const std::vector<uint8_t>& head, JsonObject& json) {
  ByteReader r(head);
  json.Add("locked", IsLockedVolume(head));
  if (kind == FileSystemKind::Ntfs) {
    // Each unsigned{} widens the narrow U16 or U8 value, so Add receives an unsigned rather than a
    // small integer type.
    json.Add("bytes_per_sector", unsigned{r.U16(0x0B)})
        .Add("sectors_per_cluster", unsigned{r.U8(0x0D)})
        .Add("total_sectors", r.U64(0x28))
        .Add("mft_cluster", r.U64(0x30))
        .Add("mft_mirror_cluster", r.U64(0x38))
        .Add("serial", r.U64(0x48));
  } else if (kind == FileSystemKind::Fat) {
    // If the block cannot be read, a zeroed block is used, and every FAT field, clusters included,
    // reports 0 instead of failing.
    const FatBiosParameterBlock b = ReadFatBiosParameterBlock(head).value_or(FatBiosParameterBlock{});
    const bool fat32 = b.IsFat32Layout();
    const uint32_t bytesPerSector = b.bytesPerSector;
    const uint32_t sectorsPerFat = b.SectorsPerFat();
    const uint32_t totalSectors = b.TotalSectors();
    const uint64_t metadata = b.FirstDataSector();
    // Clusters are (total sectors minus the first data sector) divided by sectors per cluster. The
    // guards prevent unsigned underflow and division by zero; for example, 20000 total, 100
    // metadata and 4 per cluster gives 4975.
    const uint32_t clusters =
        totalSectors > metadata && b.sectorsPerCluster != 0
            ? static_cast<uint32_t>((totalSectors - metadata) / b.sectorsPerCluster)
            : 0;
    // The FAT32 layout decides 32 bits. Otherwise fewer than 4085 clusters means 12 bits and more
    // means 16, so 4975 clusters reports 16.
    const unsigned fatBits = fat32 ? 32 : (clusters < 4085 ? 12 : 16);
    json.Add("fat_bits", fatBits)
        .Add("bytes_per_sector", bytesPerSector)
        .Add("sectors_per_cluster", unsigned{b.sectorsPerCluster})
        .Add("reserved_sectors", unsigned{b.reservedSectors})
        .Add("fats", unsigned{b.fatCount})
        .Add("root_entries", unsigned{b.rootEntryCount})
        .Add("sectors_per_fat", sectorsPerFat)
        .Add("total_sectors", totalSectors)
        .Add("clusters", clusters)
        .Add("oem", TrimmedText(r, 3, 8))
        .Add("label", TrimmedText(r, fat32 ? 0x47 : 0x2B, 11));
  } else if (kind == FileSystemKind::ExFat) {
    ExFatGeometry g;
    // It tries the main boot region first, then the backup region only if the main one failed,
    // then the single boot sector. backup_boot_region is true only when the backup was what
    // succeeded.
    const bool mainRegion = ParseExFatBootRegion(head, g);
    const bool backupRegion = !mainRegion && FindExFatBootRegion(head, g);
    if (mainRegion || backupRegion || ParseExFatBootSector(head, g)) {
      json.Add("bytes_per_sector", g.bytesPerSector)
          .Add("sectors_per_cluster", g.sectorsPerCluster)
          .Add("total_sectors", g.volumeSectors)
          .Add("fat_offset", g.fatOffset)
          .Add("cluster_heap_offset", g.clusterHeapOffset)
          .Add("clusters", g.clusterCount)
          .Add("root_cluster", g.rootCluster)
          .Add("serial", uint64_t{g.serial})
          .Add("backup_boot_region", backupRegion);
    }
  } else if (kind == FileSystemKind::Ext) {
    // The superblock is read from the 1024 bytes that start at byte 1024 of the head.
    ByteReader sb = r.Sub(1024, 1024);
    // The block size is 1024 shifted left by the stored value, masked to 31 so the shift stays in
    // range; a stored 2 gives 4096.
    json.Add("block_size", uint64_t{1024} << (sb.U32(0x18) & 31))
        .Add("blocks", uint64_t{sb.U32(0x04)})
        .Add("inodes", uint64_t{sb.U32(0x00)})
        .Add("label", TrimmedText(sb, 0x78, 16));
  }
}

}  // namespace

int RunProbe(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  std::string error;
  // A parse error prints its own text. A valid parse with the wrong number of positionals has an
  // empty error, so the fixed message is printed instead, followed by the usage line.
  if (!ParseArguments(args, {"--json"}, {}, parsed, error) || parsed.positional.size() != 1) {
    std::fprintf(stderr, "selvane probe: %s\n%s", error.empty() ? "expected exactly one SOURCE" : error.c_str(),
                 "Usage: selvane probe SOURCE [--json]\n");
    return kExitUsage;
  }
  const std::string& path = parsed.positional[0];
  ResolvedSource source;
  if (ResultCode rc = ResolveSource(path, source); rc != kSuccess) {
    std::fprintf(stderr, "selvane probe: %s\n", OpenErrorText(path, rc).c_str());
    return kExitSourceUnreadable;
  }
  // Only the text before the first ':' is printed. An empty source gives the unreadable-source
  // exit here, whereas scan and recover give nothing-found.
  if (const std::string empty = EmptySourceText(source); !empty.empty()) {
    std::fprintf(stderr, "selvane probe: %s\n", empty.substr(0, empty.find(':')).c_str());
    return kExitSourceUnreadable;
  }
  std::vector<uint8_t> head(kProbeBytes);
  // The read must fill the whole buffer; kReadFault is reported as a source that is too short or
  // that fails before 16 KiB.
  if (ResultCode rc = ReadSourceHead(source, head.data(), head.size()); rc != kSuccess) {
    if (rc == kReadFault)
      std::fprintf(stderr, "selvane probe: %s is shorter than 16 KiB or cannot be read to 16 KiB\n", path.c_str());
    else
      std::fprintf(stderr, "selvane probe: cannot read %s: %s\n", path.c_str(), PlatformMessage(rc).c_str());
    return kExitSourceUnreadable;
  }
  const FileSystemKind kind = ClassifyVolume(head);
  // Without --json, only the kind name is printed and the boot sector is not decoded.
  if (!parsed.Has("--json")) {
    std::printf("%s\n", FileSystemKindName(kind));
    return kExitOk;
  }
  JsonObject json;
  json.Add("kind", FileSystemKindName(kind)).Add("source", path);
  // Any kind other than Image or Drive is reported as "partition".
  const char* sourceKind = source.kind == SourceKind::Image ? "image"
                           : source.kind == SourceKind::Drive ? "disk"
                                                              : "partition";
  json.Add("source_kind", sourceKind).Add("first_sector", source.firstSector).Add("sector_size", source.sectorSize);
  AddBootFacts(kind, head, json);
  std::printf("%s\n", json.str().c_str());
  return kExitOk;
}

}  // namespace selvane::cli
