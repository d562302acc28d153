/*
 * Opens the engine's source once and then its volume, keeping the outcome so later calls can
 * report why the engine is not open.
 */
#include "engine/partition_volume_engine.h"

namespace selvane {

ResultCode CPartitionVolumeEngine::OpenImage(const std::string& imagePath, uint16_t sourceId) {
  // A second open of an open engine changes nothing and reports success.
  if (open_) return kSuccess;
  return FinishOpen(source_.OpenImage(imagePath), sourceId);
}

ResultCode CPartitionVolumeEngine::OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                                 uint16_t sourceId) {
  if (open_) return kSuccess;
  return FinishOpen(source_.OpenPartition(driveNumber, firstSector, sectorCount), sourceId);
}

ResultCode CPartitionVolumeEngine::FinishOpen(ResultCode sourceOpened, uint16_t sourceId) {
  openResult_ = sourceOpened;
  if (openResult_ == kSuccess) {
    sourceId_ = sourceId;
    // sourceId_ is set before OpenVolume runs; a failed volume open leaves the engine closed with
    // that code.
    openResult_ = OpenVolume();
  }
  open_ = openResult_ == kSuccess;
  return openResult_;
}

ResultCode CPartitionVolumeEngine::CheckRecord(const ScanLogRecord& record) const {
  if (!open_) return NotOpenReason();
  // Records written by another engine are refused.
  return record.EngineCode == engineCode_ ? kSuccess : kInvalidParameter;
}

ScanLogRecord CPartitionVolumeEngine::VolumeRecord(uint32_t clusterBytes, uint64_t dataAreaSector) const {
  ScanLogRecord r;
  r.VolumeLetter = sourceId_;
  r.EngineCode = engineCode_;
  r.Intact = 1;
  r.ClusterBytes = clusterBytes;
  r.DataAreaSector = dataAreaSector;
  r.PartitionStart = source_.start;
  return r;
}

}  // namespace selvane
