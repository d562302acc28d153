/*
 * Asks the Linux kernel, through block-device ioctls, for a device's logical sector size and its
 * reported cylinder/head/sector geometry.
 */
#include "platform/block_device.h"

#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

namespace selvane {

ResultCode BlockDeviceSectorSize(const FileHandle& device, uint32_t& sectorSize) {
  int size = 0;
  if (::ioctl(device.fd(), BLKSSZGET, &size) != 0) return LastResult();
  // A size of zero or below is refused rather than stored.
  if (size <= 0) return kInvalidFunction;
  sectorSize = static_cast<uint32_t>(size);
  return kSuccess;
}

std::optional<DiskGeometry> BlockDeviceGeometry(const FileHandle& device) {
  hd_geometry geometry{};
  // The ioctl is tried only on a block device; anything else gives nothing.
  if (!device.IsBlockDevice() || ::ioctl(device.fd(), HDIO_GETGEO, &geometry) != 0) return std::nullopt;
  return DiskGeometry{geometry.heads, geometry.sectors, geometry.cylinders};
}

}  // namespace selvane
