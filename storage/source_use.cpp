#include "storage/source_use.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/drive_registry.h"
#include "platform/file_status.h"
#include "platform/mounts.h"
#include "platform/source_holders.h"
#include "platform/user_folders.h"

namespace selvane {
namespace fs = std::filesystem;

SourceUse SourceUseOf(const ResolvedSource& source) {
  std::set<DeviceNumbers> devices;
  auto addDevice = [&](const std::string& devFile) {
    uint32_t major = 0, minor = 0;
    if (ReadDeviceNumbers(devFile, major, minor)) devices.insert({major, minor});
  };
  auto addDiskAndPartitions = [&](const std::string& disk) {
    addDevice(DiskSysfsFolder(disk) + "/dev");
    for (const auto& p : ListPartitions(disk)) addDevice(DiskSysfsFolder(disk) + "/" + p.name + "/dev");
  };
  if (source.kind == SourceKind::Image) {
    if (auto status = StatusOf(source.imagePath); status && status->kind == FileKind::BlockDevice)
      devices.insert(status->device);
    std::error_code ec;
    const fs::path image = fs::weakly_canonical(source.imagePath, ec);
    for (const auto& entry : fs::directory_iterator(SysfsRoot() + "/block", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("loop", 0) != 0) continue;
      std::ifstream backing(entry.path() / "loop" / "backing_file");
      std::string file;
      if (std::getline(backing, file) && !file.empty() && fs::path(file) == image) addDiskAndPartitions(name);
    }
  } else if (source.kind == SourceKind::Drive) {
    // Any mount on the drive is inside a whole-drive source.
    addDiskAndPartitions(source.driveName);
  } else {
    addDevice(DiskSysfsFolder(source.driveName) + "/dev");
    for (const auto& p : ListPartitions(source.driveName))
      if (p.start512 * 512 == source.firstSector * source.sectorSize)
        addDevice(DiskSysfsFolder(source.driveName) + "/" + p.name + "/dev");
  }
  // A FUSE driver (ntfs-3g) mounts an image file directly: its source is the file.
  std::error_code ec;
  const fs::path image = source.kind == SourceKind::Image ? fs::weakly_canonical(source.imagePath, ec) : fs::path();
  SourceUse use;
  std::set<std::string> seen;
  auto addMountPoint = [&](const std::string& mountPoint) {
    if (seen.insert(mountPoint).second) use.mountPoints.push_back(mountPoint);
  };
  for (const auto& mount : ReadMounts()) {
    const bool sameFile = !image.empty() && !mount.source.empty() && mount.source[0] == '/' &&
                          fs::weakly_canonical(mount.source, ec) == image;
    if (devices.count(DeviceNumbers{mount.major, mount.minor}) || sameFile) addMountPoint(mount.mountPoint);
  }
  // Mounts whose table entry names no source: a FUSE driver holding the image
  // or a device of the source open serves a mount of it; any other process
  // writing to the source may be one too.
  const std::vector<DeviceNumbers> nodes(devices.begin(), devices.end());
  std::vector<std::string> files;
  if (!image.empty()) files.push_back(image.string());
  for (const SourceHolder& holder : FindSourceHolders(files, nodes)) {
    for (const std::string& mountPoint : holder.fuseMountPoints) addMountPoint(mountPoint);
    if (holder.fuseMountPoints.empty() && holder.writing)
      use.writers.push_back(holder.command + " (process " + std::to_string(holder.pid) + ")");
  }
  return use;
}

}  // namespace selvane
