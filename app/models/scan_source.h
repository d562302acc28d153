// One source of the disk list: a partition (or unpartitioned stretch) of a
// drive, or an image file, with the engine of its last scan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/recovery_parse.h"
#include "storage/partition_record.h"

namespace selvane::app {

struct ScanSource {
  enum class Kind { Partition, Image };
  Kind kind = Kind::Partition;
  PartitionRecord partition;  // Partition: the enumeration's record
  std::string imagePath;      // Image
  uint64_t imageBytes = 0;    // Image: its size when it was added
  uint16_t imageNumber = 0;   // Image: the source identifier the main window gave it
  std::unique_ptr<IFileRecoveryParse> engine;

  // The identifier written into the records of this source (VolumeLetter).
  uint16_t SourceId() const { return kind == Kind::Image ? imageNumber : partition.volumeId; }
  // The drive's number now: numbers move when an earlier drive goes away, so
  // the drive is found again by its name and attachment before it is opened.
  // Nothing when it is gone.
  std::optional<int32_t> CurrentDriveNumber() const;
};

}  // namespace selvane::app
