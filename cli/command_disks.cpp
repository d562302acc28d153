/*
 * Implements the disks command, which lists volumes and unallocated stretches disk by disk.
 * RunDisks asks EnumerateDisks for every disk's rows and builds one DiskFacts per disk from sysfs
 * text and the opened drive. It drops internal disks unless --all is given, then prints either a
 * table per disk or one JSON object per row. Drives the enumerator could not read are reported
 * afterwards: permission failures are gathered into one message whose hint depends on whether the
 * program runs as root, and drives that are not ready are passed over silently.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/printable.h"
#include "platform/drive_registry.h"
#include "platform/process.h"
#include "results/formatting.h"
#include "storage/disk_device.h"
#include "storage/disk_enumerator.h"

namespace selvane::cli {

const char* const kDisksHelp =
    "Usage: selvane disks [--all] [--json]\n"
    "\n"
    "Lists the disks and what lies on them: one row per volume, per stretch of\n"
    "unpartitioned space larger than a cylinder, and one row for a whole disk that\n"
    "holds no volume. The number in the first column identifies the row; scans\n"
    "write it into their results.\n"
    "\n"
    "By default only external disks are listed (removable media, USB and SD card\n"
    "readers). Reading disks usually needs root: run it with sudo.\n"
    "\n"
    "Options:\n"
    "  --all    list every disk, internal ones too\n"
    "  --json   print one JSON object per row instead (JSON Lines); sizes in bytes,\n"
    "           sectors in the disk's own sector size\n"
    "\n"
    "Exit codes: 0 rows listed, 1 no disk to list, 2 usage error, 3 no disk could\n"
    "be read for lack of permission.\n"
    "\n"
    "Examples:\n"
    "  sudo selvane disks\n"
    "  sudo selvane disks --all --json\n";

namespace {

// sectorSize and totalSectors keep their defaults of 512 and 0 when the drive cannot be opened.
struct DiskFacts {
  std::string name;
  std::string node;
  std::string model;
  bool external = false;
  uint32_t sectorSize = 512;
  uint64_t totalSectors = 0;
};

// Strips trailing spaces and newlines, then leading spaces. For example, "  SD 1 \n" becomes "SD
// 1", and a text of nothing but spaces becomes empty.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

DiskFacts FactsOf(int32_t diskNumber, const std::string& name) {
  DiskFacts facts;
  facts.name = name;
  facts.node = DriveNodePath(diskNumber);
  const std::string folder = DiskSysfsFolder(name);
  std::string vendor = Trim(ReadSysfsText(folder + "/device/vendor").value_or(""));
  std::string model = Trim(ReadSysfsText(folder + "/device/model").value_or(""));
  if (model.empty()) model = Trim(ReadSysfsText(folder + "/device/name").value_or(""));  // MMC/SD cards
  // Vendor and model are joined with a space when both are known; otherwise whichever is not empty
  // is used. When both are empty, the model stays empty and PrintDisk leaves it out of the
  // heading.
  facts.model = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
  facts.external = IsExternalDrive(diskNumber);
  DiskDevice drive;
  // A drive that cannot be opened keeps the defaults above, and the open error is not reported
  // here.
  if (OpenPhysicalDrive(diskNumber, drive) == kSuccess) {
    facts.sectorSize = GetDriveSectorSize(drive);
    facts.totalSectors = drive.totalSectors;
  }
  return facts;
}

// Labels and mount points come from the medium: no control bytes reach the terminal.
std::string Shown(const std::string& text) { return text.empty() ? "-" : Printable(text); }

std::string RowJson(const DiskFacts& disk, const PartitionRecord& r) {
  JsonObject json;
  // The number is the volumeId, the same value the text table shows in its first column.
  json.Add("number", unsigned{r.volumeId})
      .Add("kind", r.IsUnallocated() ? "unallocated" : "volume")
      .Add("disk_number", r.diskNumber)
      .Add("disk", disk.name)
      .Add("disk_device", disk.node)
      .Add("disk_model", disk.model)
      .Add("external", disk.external)
      .Add("sector_size", disk.sectorSize)
      .Add("disk_sectors", disk.totalSectors)
      .Add("device", r.IsUnallocated() ? std::string() : r.devicePath)
      .Add("mount_point", r.mountPoint)
      .Add("file_system", r.fileSystem)
      .Add("label", r.label)
      .Add("partition_type", unsigned{r.partitionType})
      .Add("partition_number", r.partitionNumber)
      .Add("first_sector", r.firstSector)
      .Add("sector_count", r.sectorCount)
      .Add("total_bytes", r.totalBytes);
  // The use of a volume that is not mounted is not known: null, as in the text's "?".
  if (!r.IsUnallocated() && r.mountPoint.empty())
    json.AddRaw("used_bytes", "null").AddRaw("free_bytes", "null");
  else
    json.Add("used_bytes", r.usedBytes).Add("free_bytes", r.freeBytes);
  return json.str();
}

// Prints a heading line for the disk, then a column header and one line per row. Widths are fixed,
// so a long value pushes the later columns to the right.
void PrintDisk(const DiskFacts& disk, const std::vector<PartitionRecord>& rows) {
  std::string what = disk.external ? "external" : "internal";
  if (!disk.model.empty()) what = Shown(disk.model) + ", " + what;
  // The size is totalSectors times sectorSize: 1,000,000 sectors of 512 bytes give 512,000,000
  // bytes before FormatSize formats them.
  std::printf("%s  %s, %s (%llu sectors of %u bytes)\n", disk.node.c_str(), what.c_str(),
              FormatSize(static_cast<int64_t>(disk.totalSectors * disk.sectorSize)).c_str(),
              static_cast<unsigned long long>(disk.totalSectors), disk.sectorSize);
  std::printf("  %4s  %-16s %-18s %-6s %-14s %12s %12s %10s %10s %10s\n", "#", "device", "mount point", "fs", "label",
              "first sector", "sectors", "total", "used", "free");
  for (const auto& r : rows) {
    const bool free = r.IsUnallocated();
    // An unmounted volume's use is unknown: only its length is.
    const bool unknownUse = !free && r.mountPoint.empty();
    // For an unallocated row, the device reads "(unallocated)" and used is "-", but free still
    // shows freeBytes. An unmounted volume shows "?" for both used and free.
    std::printf("  %4u  %-16s %-18s %-6s %-14s %12llu %12llu %10s %10s %10s\n", unsigned{r.volumeId},
                free ? "(unallocated)" : r.devicePath.c_str(), Shown(r.mountPoint).c_str(),
                free || r.fileSystem.empty() ? "-" : r.fileSystem.c_str(), Shown(r.label).c_str(),
                static_cast<unsigned long long>(r.firstSector), static_cast<unsigned long long>(r.sectorCount),
                FormatSize(static_cast<int64_t>(r.totalBytes)).c_str(),
                free         ? "-"
                : unknownUse ? "?"
                             : FormatSize(static_cast<int64_t>(r.usedBytes)).c_str(),
                unknownUse ? "?" : FormatSize(static_cast<int64_t>(r.freeBytes)).c_str());
  }
}

}  // namespace

int RunDisks(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  std::string error;
  // A positional argument after otherwise valid options leaves error empty, which selects the
  // "takes no SOURCE" message.
  if (!ParseArguments(args, {"--all", "--json"}, {}, parsed, error) || !parsed.positional.empty()) {
    std::fprintf(stderr, "selvane disks: %s\nUsage: selvane disks [--all] [--json]\n",
                 error.empty() ? "takes no SOURCE" : error.c_str());
    return kExitUsage;
  }
  const bool all = parsed.Has("--all");
  const bool asJson = parsed.Has("--json");

  DiskEnumerator enumerator;
  // Failing to read the system's block device list gives exit code 3, the same code as lack of
  // permission.
  if (!EnumerateDisks(enumerator)) {
    std::fprintf(stderr, "selvane disks: the system's list of block devices cannot be read\n");
    return kExitSourceUnreadable;
  }

  size_t listed = 0, hiddenInternal = 0;
  bool firstDisk = true;
  // Disks with no rows are skipped, and the disk name is taken from the first row.
  for (const auto& [diskNumber, rows] : enumerator.disks) {
    if (rows.empty()) continue;
    DiskFacts facts = FactsOf(diskNumber, rows.front().diskName);
    // hiddenInternal counts disks, while listed counts rows.
    if (!all && !facts.external) {
      ++hiddenInternal;
      continue;
    }
    listed += rows.size();
    if (asJson) {
      for (const auto& r : rows) std::printf("%s\n", RowJson(facts, r).c_str());
    } else {
      // A blank line separates disks in the table; JSON Lines output gets none.
      if (!firstDisk) std::printf("\n");
      PrintDisk(facts, rows);
    }
    firstDisk = false;
  }

  // Drives that could not be read are named, so an empty list is never a
  // silent one.
  std::vector<std::string> denied;
  for (const auto& drive : enumerator.unreadable) {
    // The same internal/external filter applies here, but by sysfs name, because these drives have
    // no DiskFacts.
    if (!all && !SysfsIsExternal(drive.name)) continue;
    const std::string node = DriveNodePath(drive.diskNumber);
    // Falls back to the kernel name when no device node path is known.
    const std::string shown = node.empty() ? drive.name : node;
    if (drive.error == kAccessDenied)
      denied.push_back(shown);
    else if (drive.error == kNotReady)
      continue;  // a card reader without a card
    else
      std::fprintf(stderr, "selvane disks: %s cannot be read: %s\n", shown.c_str(), PlatformMessage(drive.error).c_str());
  }
  if (!denied.empty()) {
    std::string names;
    // Joins the names with commas, so a and b become "a, b".
    for (const auto& n : denied) names += (names.empty() ? "" : ", ") + n;
    // When root is still refused, the message points to a container or security policy. Otherwise
    // the sudo hint repeats --all if it was given.
    if (RunsAsSuperuser())
      std::fprintf(stderr,
                   "selvane disks: permission denied reading %s, even to root\n"
                   "(a container or a security policy keeps the devices from this program).\n",
                   names.c_str());
    else
      std::fprintf(stderr,
                   "selvane disks: permission denied reading %s.\n"
                   "Reading disks needs root (\"sudo selvane disks%s\") or membership of the \"disk\" group.\n",
                   names.c_str(), all ? " --all" : "");
  }
  // A denied drive turns an empty list into exit code 3. Otherwise the code is 1, with a message
  // on stderr in text mode only; in JSON mode nothing is printed at all.
  if (listed == 0) {
    if (!denied.empty()) {
      std::fprintf(stderr, "selvane disks: no disk listed because this program may not read the devices.\n");
      return kExitSourceUnreadable;
    }
    // The hint about --all appears only when internal disks were actually hidden.
    if (hiddenInternal && !asJson)
      std::fprintf(stderr, "No external disk found; \"selvane disks --all\" lists the internal ones too.\n");
    else if (!asJson)
      std::fprintf(stderr, "No disk found.\n");
    return kExitNothingFound;
  }
  return kExitOk;
}

}  // namespace selvane::cli
