/*
 * Carves files by content and records them in a root-only scan log. Open or Resume binds a source
 * device and starts or continues the log. The deep scan then calls CarveSector, which asks
 * IdentifyCarvedFile for a file at the sector and appends one record. Later, CopyFileData reads a
 * record's sectors back from LocationSector through the engine's own device.
 */
#include "engine/file_type_recovery.h"

#include <algorithm>
#include <vector>

#include "engine/signatures/carve_type.h"
#include "engine/signatures/identify.h"
#include "platform/output_files.h"
#include "platform/text.h"
#include "results/categories.h"

namespace selvane {
namespace {

constexpr size_t kCopyChunk = 65536;

}  // namespace

ResultCode CFileTypeRecovery::OpenImage(const std::string& imagePath, uint16_t sourceId) {
  // The old log is closed before the source changes, so records never land in the previous scan's
  // log.
  CloseLog();
  sourceId_ = sourceId;
  partitionFirstSector_ = 0;
  device_ = DiskDevice{};
  const ResultCode result = OpenImageFile(imagePath, device_);
  // The log is started even when the source failed to open; only the open's result is returned.
  StartScanLog(MakeLogName(kCarvingLogPrefix, 0));
  return result;
}

ResultCode CFileTypeRecovery::OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                            uint16_t sourceId) {
  CloseLog();
  sourceId_ = sourceId;
  partitionFirstSector_ = firstSector;
  partitionSectorCount_ = sectorCount;
  device_ = DiskDevice{};
  const ResultCode result = OpenPhysicalDrive(driveNumber, device_);
  StartScanLog(MakeLogName(kCarvingLogPrefix, static_cast<int64_t>(firstSector)));
  return result;
}

// Unlike OpenImage, this keeps the given sector size and continues the named log instead of making
// a new one.
ResultCode CFileTypeRecovery::ResumeImage(const std::string& imagePath, uint16_t sourceId, uint32_t sectorSize,
                                          const std::string& logName) {
  sourceId_ = sourceId;
  sectorSize_ = sectorSize;
  device_ = DiskDevice{};
  const ResultCode result = OpenImageFile(imagePath, device_);
  StartScanLog(logName);
  return result;
}

ResultCode CFileTypeRecovery::ResumePartition(int32_t driveNumber, uint16_t sourceId, uint32_t sectorSize,
                                              const std::string& logName) {
  sourceId_ = sourceId;
  sectorSize_ = sectorSize;
  device_ = DiskDevice{};
  const ResultCode result = OpenPhysicalDrive(driveNumber, device_);
  StartScanLog(logName);
  return result;
}

ResultCode CFileTypeRecovery::SetCallbacks(ProgressCallback progress, FileProgressCallback fileProgress,
                                           int32_t scale) {
  CLogBackedEngine::SetCallbacks(std::move(progress), std::move(fileProgress), scale);
  // The base class moved `progress` into progress_, so the context must get the member, not the
  // parameter.
  context_.SetProgressCallback(progress_, scale);
  return kSuccess;
}

ResultCode CFileTypeRecovery::Scan(const std::string&) { return kSuccess; }

ResultCode CFileTypeRecovery::CarveSector(uint32_t sectorSize, std::span<const uint8_t> sectorData, uint64_t sector,
                                          uint64_t doneSectors, uint64_t totalSectors, int32_t secondsLeft,
                                          const DiskDevice& device, uint64_t& sectorsConsumed,
                                          uint64_t& filesFound) {
  sectorSize_ = sectorSize;
  // Both a log and a nonzero sector size are needed; the size also divides in the skip count
  // below.
  if (!log_ || sectorSize == 0) return kInvalidParameter;
  const DeviceSectorSource source(device, sectorSize);
  const CarveProgress progress{doneSectors, totalSectors, secondsLeft, filesFound};
  CarvedFile file;
  const ResultCode result = IdentifyCarvedFile(context_, source, sectorData, sector, progress, file);
  if (result != kSuccess) return result;

  ScanLogRecord& record = log_->NewRecord();
  record.VolumeLetter = sourceId_;
  record.EngineCode = kEngineCarving;
  record.IsFolder = 0;
  record.Intact = 1;
  record.ItemId = 0;
  record.ClusterBytes = kNoClusterSize;
  record.FileSize = file.length;
  record.DataAreaSector = 0;
  record.LocationSector = sector;
  record.SetName(file.Name());
  // Every carved file is linked under the root key (depth 0, id 0), matching the engine's
  // root-only listing.
  log_->LinkRecord(MakeFolderKey(0, 0), record.RecordNumber, 0, nullptr);

  // Kinds whose start may belong to another file advance by one sector, so a file hidden inside is
  // still found.
  if (ContinuesWithNextSector(file.type)) {
    sectorsConsumed = 1;
  } else {
    // Rounded up to whole sectors, with at least one. Example: 1,000 bytes at 512 per sector gives
    // 2; a zero length still gives 1, so the walk moves on.
    sectorsConsumed = std::max<uint64_t>(1, (file.length + sectorSize - 1) / sectorSize);
  }
  ++filesFound;
  return kSuccess;
}

// Reads the file's sectors in chunks of up to 64 KiB from its first sector on
// and hands each chunk's bytes to `sink`, which returns a non-zero value to
// stop. A read that delivers nothing ends with 30, any other failed read (after
// the bytes it delivered) with its error.
template <typename Sink>
static ResultCode CopySectors(const DiskDevice& device, uint32_t sectorSize, uint64_t firstSector, uint64_t bytes,
                              std::vector<uint8_t>& buffer, Sink&& sink) {
  // Whole sectors are read. Example: 1,000 bytes at 512 per sector reads 1,024.
  uint64_t toRead = (bytes + sectorSize - 1) / sectorSize * sectorSize;
  uint64_t sectorsDone = 0;
  while (toRead != 0) {
    // Whole sectors that fit in 64 KiB. Example: 3,000-byte sectors give 21 sectors, or 63,000
    // bytes, which fits the caller's 64 KiB buffer.
    const uint64_t chunk = std::min<uint64_t>(kCopyChunk / sectorSize * sectorSize, toRead);
    const uint32_t count = static_cast<uint32_t>(chunk / sectorSize);
    uint32_t read = 0;
    const ResultCode rc =
        ReadSectors(static_cast<int32_t>(count), device, buffer.data(), firstSector + sectorsDone, sectorSize, read);
    if (read == 0) return rc == kInvalidParameter || rc == kSuccess ? kReadFault : rc;
    // A partly successful read still hands over its sectors before its error is returned.
    if (const ResultCode stop = sink(std::span<const uint8_t>(buffer.data(), size_t{read} * sectorSize));
        stop != kSuccess)
      return stop;
    if (rc != kSuccess) return rc;
    sectorsDone += read;
    toRead -= chunk;
  }
  return kSuccess;
}

ResultCode CFileTypeRecovery::CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                                           const CopyProgress& progress, bool& stopped) {
  stopped = false;
  // maxBytes caps the copy, for callers that want only the start of a file.
  const uint64_t size = std::min(record.FileSize, maxBytes);
  if (size == 0) return kSuccess;
  if (sectorSize_ == 0) return kInvalidParameter;
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t copied = 0;
  return CopySectors(device_, sectorSize_, record.LocationSector, size, buffer, [&](std::span<const uint8_t> data) {
    // Cuts the padding off the last sector. Example: 1,000 bytes in a 1,024-byte chunk passes
    // 1,000.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), size - copied));
    if (const ResultCode rc = sink(data.first(n)); rc != kSuccess) return rc;
    copied += n;
    const int32_t answer = progress.BytesDone(copied);
    stopped = answer != 0;
    // A non-zero progress answer becomes the sink's result, which ends CopySectors with that
    // value.
    return static_cast<ResultCode>(answer);
  });
}

}  // namespace selvane
