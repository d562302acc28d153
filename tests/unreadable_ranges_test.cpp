/*
 * Checks that UnreadableRanges merges, trims and totals ranges against a table of cases. Each case
 * is also round-tripped through Encode and Decode, and a damaged encoded string is parsed.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "storage/unreadable_ranges.h"

namespace selvane {
namespace {

// Ranges added in any order come out disjoint: overlapping and touching ones
// merge, separate ones stay apart; what lies beyond a source's end is dropped.
TEST(UnreadableRanges, MergesAndSums) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> added;  // first sector, count
    uint64_t dropFrom;
    UnreadableSummary expected;
  };
  // Expected values are the range count, the first sector and the bytes at 512 per sector. In "cut
  // at the end", 100+10 is trimmed below 105 to 5 sectors, and 200+10 is dropped.
  const Case cases[] = {
      {"nothing", {}, UINT64_MAX, {0, 0, 0}},
      {"one", {{2048, 128}}, UINT64_MAX, {1, 2048, 128 * 512}},
      {"the same twice", {{2048, 128}, {2048, 128}}, UINT64_MAX, {1, 2048, 128 * 512}},
      {"touching", {{100, 10}, {110, 10}}, UINT64_MAX, {1, 100, 20 * 512}},
      {"overlapping, later first", {{110, 20}, {100, 15}}, UINT64_MAX, {1, 100, 30 * 512}},
      {"one swallowing two", {{10, 5}, {30, 5}, {0, 100}}, UINT64_MAX, {1, 0, 100 * 512}},
      {"apart", {{500, 1}, {100, 1}}, UINT64_MAX, {2, 100, 2 * 512}},
      {"cut at the end", {{100, 10}, {200, 10}}, 105, {1, 100, 5 * 512}},
      {"empty count", {{7, 0}}, UINT64_MAX, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    UnreadableRanges ranges;
    for (const auto& [first, count] : c.added) ranges.Add(first, count);
    ranges.DropFrom(c.dropFrom);
    const UnreadableSummary s = ranges.Summary(512);
    EXPECT_EQ(s.ranges, c.expected.ranges) << c.what;
    EXPECT_EQ(s.firstSector, c.expected.firstSector) << c.what;
    EXPECT_EQ(s.bytes, c.expected.bytes) << c.what;
    // The round trip compares the range count and bytes only.
    const UnreadableSummary back = UnreadableRanges::Decode(ranges.Encode()).Summary(512);
    EXPECT_EQ(back.ranges, s.ranges) << c.what;
    EXPECT_EQ(back.bytes, s.bytes) << c.what;
  }
  // Only the item 9+1 is whole, so one range starting at sector 9 remains.
  const UnreadableSummary damaged = UnreadableRanges::Decode("x 5+ +3 9+1 12+x").Summary(512);
  EXPECT_EQ(damaged.ranges, 1u) << "damaged items are passed over";
  EXPECT_EQ(damaged.firstSector, 9u);
}

}  // namespace
}  // namespace selvane
