// CFileTypeRecovery: the engine that finds files by their content alone. The
// deep scan offers it every sector that no file-system engine claims
// (CarveSector); it records each carved file, named after its start sector, in
// the root folder of its own scan log, and later reads carved files back for
// the preview and the recovery.
#pragma once

#include <memory>
#include <string>

#include "engine/log_backed_engine.h"
#include "engine/signatures/carve_context.h"
#include "results/scan_log.h"
#include "storage/disk_device.h"

namespace selvane {

class CFileTypeRecovery final : public CLogBackedEngine {
 public:
  CFileTypeRecovery() : CLogBackedEngine({.searchNeedsLog = true, .rootOnly = true}) {}

  // Open the source for reading carved files back and start a new log
  // ("File_Type_<first sector>_<time>"). The log's own result is not reported.
  ResultCode OpenImage(const std::string& imagePath, uint16_t sourceId) override;
  ResultCode OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                           uint16_t sourceId) override;
  // Also gives the progress callback to the size rules, which report while they read ahead.
  ResultCode SetCallbacks(ProgressCallback progress, FileProgressCallback fileProgress, int32_t scale) override;
  // Carving is driven sector by sector through CarveSector; Scan does nothing.
  ResultCode Scan(const std::string& logName) override;
  // The deep scan's entry point. `sector` is the absolute number of
  // `sectorData`; `device` is the scan's own handle, through which the size
  // rules read ahead; the progress values go to the progress callback while
  // they do. When a file is recorded, sectorsConsumed becomes the number of
  // sectors the walk may skip (1 for kinds measured from a header that could
  // be foreign) and filesFound grows by one. Returns 0, 87 (nothing carved
  // here) or kScanStopCode (cancelled while measuring).
  ResultCode CarveSector(uint32_t sectorSize, std::span<const uint8_t> sectorData, uint64_t sector,
                         uint64_t doneSectors, uint64_t totalSectors, int32_t secondsLeft, const DiskDevice& device,
                         uint64_t& sectorsConsumed, uint64_t& filesFound);

  // Writes the buffered records of the log (when a walk ends or stops).
  ResultCode FlushLog() { return log_ ? log_->FlushLog() : kSuccess; }
  // A new scan starts: transport streams measured before are forgotten.
  void ClearTransportStreamRanges() { context_.ClearTsRanges(); }
  // Resuming a scan: the source is opened again and the earlier log continued.
  ResultCode ResumeImage(const std::string& imagePath, uint16_t sourceId, uint32_t sectorSize,
                         const std::string& logName);
  ResultCode ResumePartition(int32_t driveNumber, uint16_t sourceId, uint32_t sectorSize, const std::string& logName);

  uint32_t SectorSize() const { return sectorSize_; }
  void SetSectorSize(uint32_t sectorSize) { sectorSize_ = sectorSize; }

 private:
  // A carved file's bytes: its sectors from LocationSector on.
  ResultCode CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                          const CopyProgress& progress, bool& stopped) override;

  uint16_t sourceId_ = 0;
  uint64_t partitionFirstSector_ = 0;
  uint64_t partitionSectorCount_ = 0;
  uint32_t sectorSize_ = 512;
  DiskDevice device_;
  CarveContext context_;
};

}  // namespace selvane
