/*
 * Opens the device behind one volume and converts positions between the device's sectors and the
 * volume's, whose sizes may differ.
 */
#include "engine/partition_device.h"

#include <algorithm>

namespace selvane {

ResultCode PartitionDevice::OpenImage(const std::string& imagePath) {
  const ResultCode rc = OpenImageFile(imagePath, device);
  if (rc != kSuccess) return rc;
  // Images are always addressed in 512-byte sectors and span the whole file.
  sectorSize = 512;
  start = 0;
  sectors = device.totalSectors;
  return kSuccess;
}

ResultCode PartitionDevice::OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount) {
  const ResultCode rc = OpenPhysicalDrive(driveNumber, device);
  if (rc != kSuccess) return rc;
  sectorSize = GetDriveSectorSize(device);
  start = firstSector;
  sectors = sectorCount;
  return kSuccess;
}

bool VolumeSpan::Place(const PartitionDevice& source, uint32_t bytesPerSector) {
  if ((source.start * source.sectorSize) % bytesPerSector != 0) return false;
  // Example: start 2,048 in 512-byte sectors is 1,048,576 bytes, sector 256 of a 4,096-byte
  // volume; the length is rounded down to whole volume sectors.
  start = source.start * source.sectorSize / bytesPerSector;
  sectors = source.sectors * source.sectorSize / bytesPerSector;
  this->bytesPerSector = bytesPerSector;
  return true;
}

void FindFreeDeviceRun(const FatAllocationBitmap& bitmap, const PartitionDevice& source, const VolumeSpan& volume,
                       uint32_t bytesPerSector, uint64_t firstDataSector, uint32_t sectorsPerCluster,
                       uint64_t& sector, uint64_t& sectorCount) {
  const uint64_t end = source.sectors;
  if (!bitmap.IsLoaded()) {
    // Without the bitmap nothing is known to be in use.
    sector = std::min(sector, end);
    sectorCount = end - sector;
    return;
  }
  const uint64_t bps = bytesPerSector;
  const uint64_t deviceBytes = source.sectorSize;
  uint64_t volumeSector = sector >= end ? volume.sectors : sector * deviceBytes / bps;
  uint64_t volumeCount = 0;
  bitmap.FindFreeRun(volumeSector, volumeCount, firstDataSector, sectorsPerCluster, volume.sectors);
  // Converting back can land below the asked sector, so the start is raised to it; e.g. sector 9
  // with 512-byte device and 4,096-byte volume sectors is volume sector 1, and a free run of 3
  // from there gives device sectors 9 to 31.
  const uint64_t runStart = std::max(sector, volumeSector * bps / deviceBytes);
  const uint64_t runEnd = std::min(end, (volumeSector + volumeCount) * bps / deviceBytes);
  sector = std::min(runStart, end);
  // Empty when the run ends at or before sector.
  sectorCount = runEnd > sector ? runEnd - sector : 0;
}

}  // namespace selvane
