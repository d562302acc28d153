/*
 * Turns a resolved source into the volumes to scan, plus the texts, partition lists and
 * fingerprints that go with them. PartitionsOf reads the kernel's partition list for a drive, and
 * probes the table on the opened image or drive otherwise. ScanTargetsOf uses it for --partition,
 * and the kernel list or the source as a whole when no partition is given. Partition positions
 * come in 512-byte units and are divided into the target's own sectors. VolumeFingerprint and
 * TargetUseOf reopen or re-resolve a target built here.
 */
#include "cli/scan_targets.h"


#include <filesystem>
#include <fstream>
#include <set>

#include "platform/block_probe.h"
#include "platform/drive_registry.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/mounts.h"
#include "platform/source_holders.h"
#include "platform/user_folders.h"
#include "storage/disk_device.h"
#include "storage/image_drives.h"

namespace selvane::cli {
namespace fs = std::filesystem;

namespace {

// Image sources are numbered from 1001, as the program numbers image files.
constexpr uint16_t kFirstImageNumber = 1001;

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

bool IsBlockDevice(const std::string& path) {
  const auto status = StatusOf(path);
  return status && status->kind == FileKind::BlockDevice;
}

}  // namespace

std::vector<ListedPartition> PartitionsOf(const ResolvedSource& source) {
  std::vector<ListedPartition> out;
  // A partition source yields an empty list: no table is looked for inside it.
  if (source.kind == SourceKind::Partition) return out;
  if (source.kind == SourceKind::Drive) {
    for (const SysfsPartition& p : ListPartitions(source.driveName)) out.push_back({p.number, p.start512, p.size512});
    // When the kernel lists nothing, for an image or a drive without kernel partitions, the device
    // itself is opened and its table probed.
    if (!out.empty()) return out;
  }
  DiskDevice device;
  const ResultCode rc = source.kind == SourceKind::Image ? OpenImageFile(source.imagePath, device)
                                                         : OpenDriveHandle(source.driveNumber, device);
  if (rc != kSuccess) return out;
  PartitionTable table;
  // An image is probed with 512-byte sectors, a drive with its own sector size.
  if (!ProbePartitionTable(device.handle, source.kind == SourceKind::Image ? 512 : source.sectorSize, table))
    return out;
  for (const PartitionTableEntry& entry : table.entries)
    if (!entry.extended && entry.size512 > 0) out.push_back({entry.number, entry.start512, entry.size512});
  return out;
}

bool ScanTargetsOf(const ResolvedSource& source, uint32_t partition, std::vector<ScanTarget>& targets,
                   std::string& error) {
  targets.clear();
  if (partition != 0) {
    if (source.kind == SourceKind::Partition) {
      error = source.path + " is a partition already; --partition chooses one of a whole disk or disk image";
      return false;
    }
    const auto partitions = PartitionsOf(source);
    for (const ListedPartition& p : partitions) {
      if (p.number != partition) continue;
      ScanTarget t;
      t.partition = p.number;
      if (source.kind == SourceKind::Image) {
        t.imagePath = AbsolutePath(source.imagePath);
        // The image is attached as a drive so the partition can be read through a drive number;
        // its sector size comes from that drive, or is 512 when it cannot be opened.
        t.driveNumber = AttachImageAsDrive(t.imagePath);
        DiskDevice device;
        t.sectorSize = OpenDriveHandle(t.driveNumber, device) == kSuccess ? GetDriveSectorSize(device) : 512;
        t.label = fs::path(source.path).filename().string() + " partition " + std::to_string(p.number);
        t.sourceId = kFirstImageNumber;
      } else {
        t.driveNumber = source.driveNumber;
        t.sectorSize = source.sectorSize;
        t.devicePath = source.path;
        t.label = source.path + " partition " + std::to_string(p.number);
        // A drive partition's sourceId is its table number, so records of different partitions
        // stay apart.
        t.sourceId = static_cast<uint16_t>(p.number);
        // The label and node become the kernel's partition node when one has the same number;
        // otherwise the label stays "PATH partition N".
        for (const SysfsPartition& s : ListPartitions(source.driveName))
          if (s.number == p.number) t.label = t.devicePath = DevRoot() + "/" + s.name;
      }
      // Example: start512 = 2048 on a 4096-byte-sector drive gives 2048 * 512 / 4096 = 256.
      t.firstSector = p.start512 * 512 / t.sectorSize;
      t.sectorCount = p.size512 * 512 / t.sectorSize;
      targets.push_back(t);
      // Only the first entry with the number is used.
      return true;
    }
    error = source.path + " has no partition " + std::to_string(partition);
    if (const std::string hint = PartitionHint(source); !hint.empty())
      error += "; it holds " + hint;
    else
      error += "; it holds no partition table";
    return false;
  }

  // An image without --partition is one volume at byte 0: firstSector keeps its default 0 and
  // sectorSize 512.
  if (source.kind == SourceKind::Image) {
    ScanTarget t;
    t.label = fs::path(source.path).filename().string();
    t.sourceId = kFirstImageNumber;
    t.image = true;
    // The history knows an image by its path: the same file under any name.
    t.imagePath = AbsolutePath(source.imagePath);
    t.sectorCount = source.sectorCount;
    targets.push_back(t);
    return true;
  }
  // Builds the target of one kernel-listed partition of the source's drive, converting its
  // 512-byte position to the drive's sectors.
  auto partitionTarget = [&](const SysfsPartition& p) {
    ScanTarget t;
    t.label = t.devicePath = DevRoot() + "/" + p.name;
    t.sourceId = static_cast<uint16_t>(p.number);
    t.partition = p.number;
    t.driveNumber = source.driveNumber;
    t.sectorSize = source.sectorSize;
    t.firstSector = p.start512 * 512 / source.sectorSize;
    t.sectorCount = p.size512 * 512 / source.sectorSize;
    return t;
  };
  const auto partitions = ListPartitions(source.driveName);
  if (source.kind == SourceKind::Partition) {
    for (const auto& p : partitions)
      if (p.start512 * 512 == source.firstSector * source.sectorSize) {
        ScanTarget t = partitionTarget(p);
        // The matched partition keeps the path the user named as its label and node.
        t.label = t.devicePath = source.path;
        targets.push_back(t);
        return true;
      }
  } else {
    for (const auto& p : partitions) targets.push_back(partitionTarget(p));
    if (!targets.empty()) return true;
  }
  // Reached for a partition not found in the kernel list or a drive without listed partitions: the
  // source is scanned whole, with sourceId 1.
  ScanTarget t;
  t.label = t.devicePath = source.path;
  t.sourceId = 1;
  t.driveNumber = source.driveNumber;
  t.sectorSize = source.sectorSize;
  t.firstSector = source.firstSector;
  t.sectorCount = source.sectorCount;
  targets.push_back(t);
  return true;
}

std::string PartitionHint(const ResolvedSource& source) {
  const auto partitions = PartitionsOf(source);
  if (partitions.empty()) return {};
  // Example: partitions 1, 2 and 5 give "partitions 1, 2 and 5"; a single one gives "partition 1".
  std::string text = partitions.size() == 1 ? "partition " : "partitions ";
  for (size_t i = 0; i < partitions.size(); ++i) {
    if (i) text += i + 1 == partitions.size() ? " and " : ", ";
    text += std::to_string(partitions[i].number);
  }
  return text;
}

std::string EmptySourceText(const ResolvedSource& source) {
  if (source.sectorCount != 0) return "";
  // Only an image is checked for a byte size, so a nonempty file below one sector gets its size in
  // the text.
  const auto status = source.kind == SourceKind::Image ? StatusOf(source.imagePath) : std::nullopt;
  if (status && status->size > 0)
    return source.path + " holds only " + std::to_string(status->size) + " bytes, less than one sector: there is nothing to scan";
  return source.path + " is empty: there is nothing to scan";
}

std::string OpenErrorText(const std::string& path, ResultCode rc) {
  // A path under /dev/ counts as a device even when it does not exist, so a missing disk gets the
  // hint to list disks.
  const bool device = IsBlockDevice(path) || path.rfind("/dev/", 0) == 0;
  if (rc == kFileNotFound)
    return path + ": no such file or device" +
           (device ? std::string("; \"selvane disks --all\" lists the disks there are") : std::string());
  if (rc == kAccessDenied)
    return path + ": permission denied" +
           (device ? std::string("; reading a disk needs root: run as root (sudo) or join the disk group")
                   : std::string("; check the file's permissions"));
  if (rc == kNotReady) return path + ": no medium in the drive";
  constexpr const char* kWhatASourceIs = "; a source is a disk (/dev/sdb), a partition (/dev/sdb1) or an image file";
  if (rc == kDirectoryName) return path + ": " + PlatformMessage(rc) + kWhatASourceIs;
  if (rc == kNotSupported) {
    const auto status = StatusOf(path);
    // A path whose status cannot be read is treated as FileKind::Other and described as not a file
    // or a disk.
    const FileKind kind = status ? status->kind : FileKind::Other;
    const char* what = kind == FileKind::Pipe              ? "a named pipe (FIFO)"
                       : kind == FileKind::Socket          ? "a socket"
                       : kind == FileKind::CharacterDevice ? "a character device"
                                                           : "not a file or a disk";
    return path + ": is " + std::string(what) + kWhatASourceIs;
  }
  return path + ": " + PlatformMessage(rc);
}

uint64_t VolumeFingerprint(const ScanTarget& target) {
  DiskDevice device;
  const ResultCode rc =
      target.image ? OpenImageFile(target.imagePath, device) : OpenDriveHandle(target.driveNumber, device);
  // 0 means not readable, so a later compare with 0 cannot tell a read failure from a hash of 0.
  if (rc != kSuccess) return 0;
  std::vector<uint8_t> head(65536);
  // Reads up to 64 KiB at the volume's byte offset; a short read hashes only the n bytes returned.
  const ssize_t n = device.handle.ReadAt(head.data(), head.size(), target.firstSector * target.sectorSize);
  if (n <= 0) return 0;
  uint64_t hash = 0xCBF29CE484222325ull;
  // Each byte is xor-ed into the hash, which is then multiplied, so both byte values and order
  // change the result.
  for (ssize_t i = 0; i < n; ++i) hash = (hash ^ head[static_cast<size_t>(i)]) * 0x100000001B3ull;
  return hash;
}

}  // namespace selvane::cli

namespace selvane::cli {

SourceUse TargetUseOf(const ScanTarget& target) {
  ResolvedSource resolved;
  // An image target is resolved from its stored path directly; a device target is resolved again
  // from its node, and a failure gives an empty SourceUse.
  if (!target.imagePath.empty()) {
    resolved.kind = SourceKind::Image;
    resolved.path = resolved.imagePath = target.imagePath;
    return SourceUseOf(resolved);
  }
  if (ResolveSource(target.devicePath, resolved) != kSuccess) return {};
  return SourceUseOf(resolved);
}

}  // namespace selvane::cli
