// The source one volume engine reads: an image file (read in 512-byte
// sectors, the whole file one partition) or a partition of a physical drive.
// The engines count in the volume's own sectors; VolumeSpan places the volume
// on the device and converts free runs back to the device's sectors.
#pragma once

#include <cstdint>
#include <string>

#include "engine/fat_allocation_bitmap.h"
#include "platform/result_codes.h"
#include "storage/disk_device.h"

namespace selvane {

struct PartitionDevice {
  DiskDevice device;
  uint64_t start = 0;         // in device sectors, as given
  uint64_t sectors = 0;       // in device sectors
  uint32_t sectorSize = 512;  // the device's sector size

  ResultCode OpenImage(const std::string& imagePath);
  ResultCode OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount);
};

// Where a volume with `bytesPerSector`-byte sectors lies on a partition device.
struct VolumeSpan {
  uint64_t start = 0;    // partition start in the volume's sectors
  uint64_t sectors = 0;  // partition length in the volume's sectors
  uint32_t bytesPerSector = 512;

  // False when the partition does not start on one of the volume's sectors.
  bool Place(const PartitionDevice& source, uint32_t bytesPerSector);
};

// The deep scan's free-run search in the device's sectors over a bitmap kept
// in the volume's (an image of a volume with 4,096-byte sectors is read in
// 512-byte ones). Without a loaded bitmap the rest of the partition is one run.
void FindFreeDeviceRun(const FatAllocationBitmap& bitmap, const PartitionDevice& source, const VolumeSpan& volume,
                       uint32_t bytesPerSector, uint64_t firstDataSector, uint32_t sectorsPerCluster,
                       uint64_t& sector, uint64_t& sectorCount);

}  // namespace selvane
