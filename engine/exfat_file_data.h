// Reading an exFAT volume from a source: its boot region, and a found file's
// bytes. Shared by the fast and the formatted-volume exFAT engines, which
// differ only in which clusters they read.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "engine/exfat_boot_sector.h"
#include "engine/exfat_entry_set.h"
#include "engine/file_data_copy.h"
#include "engine/partition_device.h"
#include "platform/result_codes.h"
#include "results/scan_log_record.h"
#include "storage/disk_device.h"

namespace selvane {

// An exFAT volume on a source: where it starts (in its own sectors) and its layout.
struct ExFatVolumeAccess {
  const DiskDevice* device = nullptr;
  uint64_t volumeStart = 0;
  ExFatGeometry geometry;

  uint64_t AbsoluteSector(uint64_t relative) const { return volumeStart + relative; }
};

// What a record takes from an entry set found at absolute sector
// `entrySector`: name, times, first cluster and, for a file, its size.
void TakeExFatEntrySet(ScanLogRecord& r, const ExFatEntrySet& set, uint64_t entrySector);

// Reads the start of `source` for the volume's boot region (or its backup when
// the main one is damaged): the read's error (kReadFault when nothing was
// read), else kSuccess with `found` telling whether a region gave `out`.
ResultCode ReadExFatBootRegion(const PartitionDevice& source, ExFatGeometry& out, bool& found);

// Writes `size` bytes of a file from `clusters`, in order, into `sink`: the
// first `validLength` as read, the rest as zeros (never written on disk).
// `progress` hears the bytes done after each cluster; a nonzero answer stops
// the copy, sets `stopped` and is returned. kReadFault when the clusters end
// before the size does.
ResultCode CopyExFatClusters(const ExFatVolumeAccess& volume, std::span<const uint32_t> clusters, uint64_t size,
                             uint64_t validLength, const DataSink& sink, const CopyProgress& progress, bool& stopped);

// The entry set a record was made from, read again at its LocationSector.
bool RereadExFatEntrySet(const ExFatVolumeAccess& volume, const ScanLogRecord& record, ExFatEntrySet& out);

}  // namespace selvane
