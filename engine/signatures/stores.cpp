// Disk image backups, SQLite databases and the Outlook Express and Outlook
// mail stores.
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

CarveType DetectDiskImageBackup(ByteReader r, CarveContext&) {
  return r.size() >= 4 && r.U32(0) == 0x0000EFFE ? CarveType::kDiskImageBackup : CarveType::kNone;
}

CarveType DetectSqlite(ByteReader r, CarveContext&) {
  return r.size() >= 16 && r.Equals(0, "SQLite format 3\x00"sv) ? CarveType::kSqlite : CarveType::kNone;
}

CarveType DetectDbx(ByteReader r, CarveContext&) {
  return r.size() >= 16 && r.Equals(0, "\xCF\xAD\x12\xFE"sv) ? CarveType::kDbx : CarveType::kNone;
}

CarveType DetectPst(ByteReader r, CarveContext&) {
  return r.size() >= 16 && r.Equals(0, "!BDN") && r.Equals(8, "SM") ? CarveType::kPst : CarveType::kNone;
}

// Page size x the in-header database size, when the header says that size is
// valid (the version-valid-for number equals the change counter).
uint64_t SqliteSizeFromHeader(const ByteReader& r) {
  if (!r.Fits(0, 100)) return 0;
  const uint32_t pageSize = r.Be16(16) == 1 ? 65536 : r.Be16(16);
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return 0;
  const uint32_t pages = r.Be32(28);
  if (pages == 0 || r.Be32(24) != r.Be32(92)) return 0;
  return uint64_t{pageSize} * pages;
}

}  // namespace

uint64_t MeasureSqlite(ByteReader r, CarveContext& context) {
  const uint64_t size = SqliteSizeFromHeader(r);
  if (size != 0 && size <= k4GiB) return size;
  return MeasureToNextFile<k4GiB>(r, context);
}

extern const AnchoredDetector kDiskImageBackupDetector{DetectDiskImageBackup, {{{0, 0xFE}}}, 1};
extern const AnchoredDetector kSqliteDetector{DetectSqlite, {{{0, 'S'}}}, 1};
extern const AnchoredDetector kDbxDetector{DetectDbx, {{{0, 0xCF}}}, 1};
extern const AnchoredDetector kPstDetector{DetectPst, {{{0, '!'}}}, 1};

}  // namespace selvane
