#include "storage/unreadable_ranges.h"

#include <charconv>
#include <mutex>
#include <sstream>

namespace selvane {
namespace {

std::mutex& TallyLock() {
  static std::mutex lock;
  return lock;
}

UnreadableRanges& Tally() {
  static UnreadableRanges tally;
  return tally;
}

}  // namespace

void UnreadableRanges::Add(uint64_t firstSector, uint64_t sectorCount) {
  if (sectorCount == 0) return;
  uint64_t begin = firstSector;
  uint64_t end = sectorCount > UINT64_MAX - firstSector ? UINT64_MAX : firstSector + sectorCount;
  // Swallow every range that overlaps or touches [begin, end).
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_[begin] = end;
}

void UnreadableRanges::Merge(const UnreadableRanges& other) {
  for (const auto& [begin, end] : other.ranges_) Add(begin, end - begin);
}

void UnreadableRanges::DropFrom(uint64_t sector) {
  for (auto it = ranges_.lower_bound(sector); it != ranges_.end();) it = ranges_.erase(it);
  if (ranges_.empty()) return;
  auto last = std::prev(ranges_.end());
  if (last->second > sector) last->second = sector;
}

UnreadableSummary UnreadableRanges::Summary(uint32_t sectorSize) const {
  UnreadableSummary summary;
  summary.ranges = ranges_.size();
  if (!ranges_.empty()) summary.firstSector = ranges_.begin()->first;
  for (const auto& [begin, end] : ranges_) summary.bytes += (end - begin) * sectorSize;
  return summary;
}

std::string UnreadableRanges::Encode() const {
  std::string text;
  for (const auto& [begin, end] : ranges_) {
    if (!text.empty()) text += ' ';
    text += std::to_string(begin) + "+" + std::to_string(end - begin);
  }
  return text;
}

UnreadableRanges UnreadableRanges::Decode(const std::string& text) {
  UnreadableRanges ranges;
  std::istringstream items(text);
  for (std::string item; items >> item;) {
    const size_t plus = item.find('+');
    if (plus == std::string::npos) continue;
    uint64_t first = 0, count = 0;
    const char* a = item.data();
    const auto [endFirst, ecFirst] = std::from_chars(a, a + plus, first);
    const auto [endCount, ecCount] = std::from_chars(a + plus + 1, a + item.size(), count);
    if (ecFirst != std::errc() || ecCount != std::errc() || endFirst != a + plus || endCount != a + item.size())
      continue;
    ranges.Add(first, count);
  }
  return ranges;
}

void NoteUnreadable(uint64_t firstSector, uint64_t sectorCount) {
  std::lock_guard<std::mutex> hold(TallyLock());
  Tally().Add(firstSector, sectorCount);
}

UnreadableRanges UnreadableSoFar() {
  std::lock_guard<std::mutex> hold(TallyLock());
  return Tally();
}

void ClearUnreadable() {
  std::lock_guard<std::mutex> hold(TallyLock());
  Tally() = UnreadableRanges{};
}

}  // namespace selvane
