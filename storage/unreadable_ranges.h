// The ranges of a source that could not be read and were passed over. Every
// failed ReadSectors notes the sectors it did not deliver in a process-wide
// tally, so that a scan (one runs at a time) can tell the user what it skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace selvane {

// What a scan reports: how many separate ranges, the first sector of the
// first one, and the bytes they hold together.
struct UnreadableSummary {
  uint64_t ranges = 0;
  uint64_t firstSector = 0;
  uint64_t bytes = 0;
};

// Disjoint sector ranges; overlapping and touching ones merge.
class UnreadableRanges {
 public:
  void Add(uint64_t firstSector, uint64_t sectorCount);
  void Merge(const UnreadableRanges& other);
  // Forgets every sector from `sector` on.
  void DropFrom(uint64_t sector);
  bool Empty() const { return ranges_.empty(); }
  UnreadableSummary Summary(uint32_t sectorSize) const;
  // "first+count" items separated by blanks; damaged items are passed over.
  std::string Encode() const;
  static UnreadableRanges Decode(const std::string& text);

 private:
  std::map<uint64_t, uint64_t> ranges_;  // first sector -> end sector (exclusive)
};

// The process-wide tally that ReadSectors adds to.
void NoteUnreadable(uint64_t firstSector, uint64_t sectorCount);
UnreadableRanges UnreadableSoFar();
void ClearUnreadable();

}  // namespace selvane
