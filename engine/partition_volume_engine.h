// The part of a volume engine that opens its source: an image file or a
// partition of a physical drive (PartitionDevice), after which the engine
// reads its volume from it. It also answers whether a record is one the open
// engine can read.
#pragma once

#include <cstdint>
#include <string>

#include "engine/log_backed_engine.h"
#include "engine/partition_device.h"
#include "results/scan_log_record.h"

namespace selvane {

class CPartitionVolumeEngine : public CLogBackedEngine {
 public:
  // Opens the source, then the volume on it (OpenVolume); an open engine
  // stays as it is.
  ResultCode OpenImage(const std::string& imagePath, uint16_t sourceId) final;
  ResultCode OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                           uint16_t sourceId) final;

  bool IsOpen() const { return open_; }

 protected:
  CPartitionVolumeEngine(EngineCode engineCode, LogQueryRules rules = {})
      : CLogBackedEngine(rules), engineCode_(engineCode) {}

  // Reads the volume from source_ (sourceId_ is set); 0 makes the engine open.
  virtual ResultCode OpenVolume() = 0;
  // Why the engine is not open: what opening it answered, or 6 before any attempt.
  ResultCode NotOpenReason() const { return openResult_ != kSuccess ? openResult_ : kInvalidHandle; }
  // An open engine reads only its own records (87 for another engine's).
  ResultCode CheckRecord(const ScanLogRecord& record) const override;
  // A record of an item found on this source by this engine, Intact set,
  // with the volume's cluster size and data area; the caller adds the item.
  ScanLogRecord VolumeRecord(uint32_t clusterBytes, uint64_t dataAreaSector) const;

  PartitionDevice source_;
  uint16_t sourceId_ = 0;

 private:
  ResultCode FinishOpen(ResultCode sourceOpened, uint16_t sourceId);

  EngineCode engineCode_;
  bool open_ = false;
  ResultCode openResult_ = kInvalidHandle;
};

}  // namespace selvane
