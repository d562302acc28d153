/*
 * Connects the exFAT parsers to a source device. ReadExFatBootRegion reads the start of a
 * partition and hands it to FindExFatBootRegion. The resulting geometry, kept with the device and
 * volume start in an ExFatVolumeAccess, lets CopyExFatClusters turn cluster numbers into absolute
 * sectors and copy a file's bytes. TakeExFatEntrySet stores a set's first cluster, size, name and
 * absolute entry sector in a record; RereadExFatEntrySet uses exactly those fields to find the set
 * again.
 */
#include "engine/exfat_file_data.h"

#include <algorithm>
#include <vector>

namespace selvane {

namespace {
constexpr uint32_t kEntrySetSectors = 3;  // a set of 19 entries may touch three 512-byte sectors
// That is 2 x 12 x 4,096 = 98,304 bytes, which ReadExFatBootRegion reads as 192 sectors of 512 or
// 24 of 4,096.
constexpr uint32_t kBootRegionBytes = 2 * kExFatBootRegionSectors * 4096;  // main and backup, largest sectors
}  // namespace

void TakeExFatEntrySet(ScanLogRecord& r, const ExFatEntrySet& set, uint64_t entrySector) {
  r.SetName(set.name);
  r.CreationTime = set.creationTime;
  r.AccessTime = set.accessTime;
  r.WriteTime = set.writeTime;
  r.ItemId = set.firstCluster;
  if (!set.IsDirectory()) r.FileSize = set.dataLength;
  r.LocationSector = entrySector;
}

ResultCode ReadExFatBootRegion(const PartitionDevice& source, ExFatGeometry& out, bool& found) {
  found = false;
  const uint32_t count = std::max<uint32_t>(1, kBootRegionBytes / source.sectorSize);
  std::vector<uint8_t> region(size_t{count} * source.sectorSize);
  uint32_t read = 0;
  // The read is capped at the partition's size; a short read is still searched, over only the
  // sectors read.
  const ResultCode rc = ReadSectors(static_cast<int32_t>(std::min<uint64_t>(count, source.sectors)), source.device,
                                    region.data(), source.start, source.sectorSize, read);
  if (read == 0) return rc != kSuccess ? rc : kReadFault;
  found = FindExFatBootRegion(std::span(region.data(), size_t{read} * source.sectorSize), out);
  return kSuccess;
}

ResultCode CopyExFatClusters(const ExFatVolumeAccess& volume, std::span<const uint32_t> clusters, uint64_t size,
                             uint64_t validLength, const DataSink& sink, const CopyProgress& progress, bool& stopped) {
  stopped = false;
  if (size == 0) return kSuccess;
  const ExFatGeometry& g = volume.geometry;
  std::vector<uint8_t> buffer(g.ClusterBytes());
  uint64_t done = 0;
  for (uint32_t cluster : clusters) {
    const uint64_t chunk = std::min<uint64_t>(buffer.size(), size - done);
    // Past validLength the cluster is not read at all; the fill below zeroes the buffer instead.
    if (done < validLength) {
      uint32_t read = 0;
      ResultCode rc = ReadSectors(static_cast<int32_t>(g.sectorsPerCluster), *volume.device, buffer.data(),
                                  volume.AbsoluteSector(g.ClusterSector(cluster)), g.bytesPerSector, read);
      if (rc != kSuccess) return read == 0 && rc == kInvalidParameter ? kReadFault : rc;
    }
    // Example with 4,096-byte clusters and validLength 5,000: the second cluster keeps 904 bytes
    // and zeroes the rest, and the third is all zeros.
    const uint64_t keep = validLength > done ? std::min(chunk, validLength - done) : 0;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(keep), buffer.end(), 0);
    if (ResultCode rc = sink({buffer.data(), static_cast<size_t>(chunk)}); rc != kSuccess) return rc;
    done += chunk;
    if (const int32_t answer = progress.BytesDone(done); answer != 0) {
      stopped = true;
      return answer;
    }
    if (done == size) return kSuccess;
  }
  // The clusters ran out before `size` bytes were written.
  return kReadFault;
}

bool RereadExFatEntrySet(const ExFatVolumeAccess& volume, const ScanLogRecord& record, ExFatEntrySet& out) {
  const uint32_t bps = volume.geometry.bytesPerSector;
  std::vector<uint8_t> bytes(size_t{bps} * kEntrySetSectors);
  uint32_t read = 0;
  // The read's result code is ignored, and any sectors read are searched. LocationSector is
  // already absolute, so no volume start is added.
  ReadSectors(static_cast<int32_t>(kEntrySetSectors), *volume.device, bytes.data(), record.LocationSector, bps, read);
  if (read == 0) return false;
  return FindExFatEntrySet(ByteReader(bytes.data(), size_t{read} * bps), bps, record.ItemId, record.FileSize,
                           record.NameView(), out);
}

}  // namespace selvane
