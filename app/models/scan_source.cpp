/*
 * Finds a partition's drive again by its position in the current drive name list, accepting it
 * only while the drive's sysfs disk sequence still equals the recorded one.
 */
#include "app/models/scan_source.h"

#include "platform/drive_registry.h"

namespace selvane::app {

std::optional<int32_t> ScanSource::CurrentDriveNumber() const {
  if (kind != Kind::Partition || partition.diskName.empty()) return std::nullopt;
  const auto names = ListDriveNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != partition.diskName) continue;
    // A missing diskseq reads as 0, which matches only a record whose sequence is 0.
    const uint64_t sequence = ReadSysfsNumber(DiskSysfsFolder(names[i]) + "/diskseq").value_or(0);
    if (sequence != partition.diskSequence) return std::nullopt;  // another medium under the same name
    return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

}  // namespace selvane::app
