// TrueType fonts.
#include <algorithm>

#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

constexpr size_t kTableRecordSize = 16;

// The search fields of the table directory follow from the number of tables.
bool SearchFieldsMatch(const ByteReader& r, uint16_t tables) {
  uint16_t power = 1, log = 0;
  while (power * 2 <= tables) power = static_cast<uint16_t>(power * 2), ++log;
  return r.Be16(6) == power * 16 && r.Be16(8) == log && r.Be16(10) == tables * 16 - power * 16;
}

// TrueType (00 01 00 00, "true") and OpenType ("OTTO") fonts, tables in any
// order: the directory's search fields agree with its table count and every
// record has a printable tag and points past the directory.
CarveType DetectTrueType(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  if (!r.Equals(0, "\x00\x01\x00\x00"sv) && !r.Equals(0, "OTTO") && !r.Equals(0, "true")) return CarveType::kNone;
  const uint16_t tables = r.Be16(4);
  if (tables == 0 || size_t{tables} * kTableRecordSize + 12 > r.size()) return CarveType::kNone;
  if (!SearchFieldsMatch(r, tables)) return CarveType::kNone;
  const uint64_t directoryEnd = 12 + uint64_t{tables} * kTableRecordSize;
  for (size_t i = 0; i < tables; ++i) {
    const size_t record = 12 + kTableRecordSize * i;
    for (size_t k = 0; k < 4; ++k)
      if (r.U8(record + k) < 0x20 || r.U8(record + k) > 0x7E) return CarveType::kNone;
    if (r.Be32(record + 8) < directoryEnd) return CarveType::kNone;
  }
  return CarveType::kTrueType;
}

// The end of the table that reaches furthest, padded to four bytes as the
// format requires of every table.
std::optional<uint64_t> TablesEnd(const ByteReader& r, uint16_t tables) {
  if (!r.Fits(12, size_t{tables} * kTableRecordSize)) return std::nullopt;
  uint64_t end = 0;
  for (size_t i = 0; i < tables; ++i) {
    const size_t record = 12 + kTableRecordSize * i;
    end = std::max(end, uint64_t{r.Be32(record + 8)} + r.Be32(record + 12));
  }
  return (end + 3) / 4 * 4;
}

}  // namespace

uint64_t MeasureTrueType(ByteReader r, CarveContext& context) {
  const uint16_t tables = r.Be16(4);
  if (auto end = TablesEnd(r, tables)) return *end;
  const ByteReader head(ReadFileHead(context));
  if (auto end = TablesEnd(head, tables)) return *end;
  return context.sectorSize;
}

extern const AnchoredDetector kTrueTypeDetector{DetectTrueType, {{{0, 0x00}, {0, 'O'}, {0, 't'}}}, 3};

}  // namespace selvane
