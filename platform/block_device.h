// What the kernel tells of an open block device beyond its length.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_handle.h"
#include "platform/result_codes.h"

namespace selvane {

// The logical sector size of the block device open in `device`.
ResultCode BlockDeviceSectorSize(const FileHandle& device, uint32_t& sectorSize);

// The cylinder/head/sector geometry a block device reports (its driver's
// fiction on modern disks, still what partitioning tools align to).
struct DiskGeometry {
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t cylinders = 0;
};
// Nothing when `device` is no block device or reports no geometry.
std::optional<DiskGeometry> BlockDeviceGeometry(const FileHandle& device);

}  // namespace selvane
