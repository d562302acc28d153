#include "storage/image_destination.h"

#include <filesystem>
#include <optional>

#include "platform/drive_registry.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/mounts.h"
#include "platform/source_holders.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace selvane {
namespace {

// The drive (registry name) a block device belongs to, from its numbers.
std::optional<std::string> DiskOfDeviceNumbers(uint32_t major, uint32_t minor) {
  if (major == 0) return std::nullopt;  // anonymous devices (tmpfs, FUSE, btrfs subvolumes)
  std::error_code ec;
  fs::path folder = fs::canonical(
      fs::path(SysfsRoot()) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) return std::nullopt;
  if (fs::exists(folder / "partition", ec)) return folder.parent_path().filename().string();
  return folder.filename().string();
}

std::optional<std::string> DiskOfMount(const MountEntry& mount) {
  if (auto disk = DiskOfDeviceNumbers(mount.major, mount.minor)) return disk;
  if (!mount.source.empty() && mount.source[0] == '/')
    if (auto node = ResolveDeviceNode(mount.source)) return node->diskName;
  return std::nullopt;
}

}  // namespace

DestinationCheck CheckImageDestination(int32_t driveNumber, const std::string& imagePath) {
  DestinationCheck check;
  auto name = DriveName(driveNumber);
  if (!name) return check;
  std::error_code ec;
  const std::string driveNode = DevRoot() + "/" + *name;

  if (const auto status = StatusOf(imagePath)) {
    if (status->kind == FileKind::BlockDevice) {
      auto node = ResolveDeviceNode(imagePath);
      if ((node && node->diskName == *name) || DiskOfDeviceNumbers(status->device.major, status->device.minor) == *name) {
        check.conflict = DestinationConflict::SameStorage;
        check.detail = imagePath + " is a device of the drive being copied";
        return check;
      }
    }
    // The drive's own node (in a test tree a link to an image file), or the file
    // a loop drive reads from.
    std::string backing;
    if (auto text = ReadSysfsText(DiskSysfsFolder(*name) + "/loop/backing_file")) backing = *text;
    for (const std::string& storage : {driveNode, backing}) {
      if (!storage.empty() && IsSameFile(storage, imagePath)) {
        check.conflict = DestinationConflict::SameStorage;
        check.detail = imagePath + (storage == backing ? " is the file behind " : " is ") + driveNode;
        return check;
      }
    }
  }

  fs::path parent = fs::weakly_canonical(fs::absolute(imagePath, ec), ec).parent_path();
  const auto mount = FindMountOfPath(parent.string());
  if (mount && DiskOfMount(*mount) == *name) {
    check.conflict = DestinationConflict::OnSourceDrive;
    check.detail = mount->source + " mounted on " + mount->mountPoint;
    return check;
  }
  // Mounts that do not name the drive: FUSE drivers holding the drive or one
  // of its partitions open, and anything else writing to it.
  std::vector<DeviceNumbers> devices;
  DeviceNumbers numbers;
  if (ReadDeviceNumbers(DiskSysfsFolder(*name) + "/dev", numbers.major, numbers.minor)) devices.push_back(numbers);
  for (const auto& partition : ListPartitions(*name))
    if (ReadDeviceNumbers(DiskSysfsFolder(*name) + "/" + partition.name + "/dev", numbers.major, numbers.minor))
      devices.push_back(numbers);
  for (const SourceHolder& holder : FindSourceHolders({driveNode}, devices)) {
    const std::string who = holder.command + " (process " + std::to_string(holder.pid) + ")";
    for (const std::string& mountPoint : holder.fuseMountPoints) {
      if (!mount || mount->mountPoint != mountPoint) continue;
      check.conflict = DestinationConflict::OnSourceDrive;
      check.detail = *name + " mounted on " + mountPoint + " by " + who;
      return check;
    }
    if (holder.fuseMountPoints.empty() && holder.writing) {
      check.conflict = DestinationConflict::OnSourceDrive;
      check.detail = *name + " is open for writing by " + who + ", which may have it mounted";
      return check;
    }
  }
  return check;
}

}  // namespace selvane
