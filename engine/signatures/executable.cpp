// Windows executables, libraries and drivers (PE images).
#include <algorithm>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

// A candidate must have at least 512 bytes. The PE header offset at 60 may be at most 488, so that
// the signature and the characteristics word at header + 22 both fall inside those 512 bytes (488
// + 24 = 512). The 0x1000 flag is tested before 0x2000, so an image that carries both flags is
// reported as a driver.
CarveType DetectExecutable(ByteReader r, CarveContext&) {
  if (r.size() < 512 || !r.Equals(0, "MZ")) return CarveType::kNone;
  const uint32_t header = r.U32(60);
  if (header > 488 || !r.Equals(header, "PE\x00\x00"sv)) return CarveType::kNone;
  const uint16_t characteristics = r.U16(header + 22);
  if ((characteristics & 0x0002) == 0) return CarveType::kNone;  // not an executable image
  if ((characteristics & 0x1000) != 0) return CarveType::kDriver;
  if ((characteristics & 0x2000) != 0) return CarveType::kDynamicLibrary;
  return CarveType::kExecutable;
}

constexpr uint64_t kPeLimit = k256MiB;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMaxSections = 96;
constexpr size_t kCertificateDirectory = 4;

// The end of the image as its headers lay it out: the furthest section data
// (at least the headers), plus the certificate table when it follows directly.
std::optional<uint64_t> PeImageEnd(FileWalk& walk, const ByteReader& first) {
  // The header offset from the first sector is read again through the walk, because the walk can
  // reach headers that lie past that sector. Bytes returns all 24 bytes or none.
  const uint32_t pe = first.U32(60);
  const ByteReader header = walk.Bytes(pe, 24);
  if (header.size() != 24 || !header.Equals(0, "PE\x00\x00"sv)) return std::nullopt;
  const uint16_t sections = header.U16(6);
  const uint16_t optionalSize = header.U16(20);
  // With at most 96 sections, the section table read is at most 96 × 40 = 3840 bytes. An optional
  // header shorter than 64 bytes could not hold SizeOfHeaders at offset 60.
  if (sections == 0 || sections > kMaxSections || optionalSize < 64) return std::nullopt;
  const ByteReader optional = walk.Bytes(pe + 24, optionalSize);
  if (optional.size() != optionalSize) return std::nullopt;
  const uint16_t magic = optional.U16(0);
  if (magic != 0x10B && magic != 0x20B) return std::nullopt;
  uint64_t end = optional.U32(60);  // SizeOfHeaders
  const ByteReader table = walk.Bytes(pe + 24 + optionalSize, size_t{sections} * kSectionHeaderSize);
  // Bytes returns either the whole table or nothing, so a non-empty table means every 40-byte
  // section header can be read below.
  if (table.size() == 0) return std::nullopt;
  for (size_t i = 0; i < sections; ++i) {
    const size_t at = i * kSectionHeaderSize;
    const uint32_t rawSize = table.U32(at + 16);
    // The end is the largest PointerToRawData + SizeOfRawData. For example, sections at 0x400
    // (size 0x200) and 0x600 (size 0x1000) give an end of 0x1600. Sections with no raw data are
    // ignored.
    if (rawSize != 0) end = std::max(end, uint64_t{table.U32(at + 20)} + rawSize);
  }
  // The certificate table is addressed by file offset, not by RVA.
  const size_t directories = magic == 0x10B ? 96 : 112;
  // The directory count sits just before the directories. The certificate entry is at index 4, so
  // it exists only when the count is above 4 and the optional header is long enough to hold it.
  const uint32_t count = optional.U32(directories - 4);
  if (count > kCertificateDirectory && optional.Fits(directories + 8 * kCertificateDirectory, 8)) {
    const uint32_t at = optional.U32(directories + 8 * kCertificateDirectory);
    const uint32_t size = optional.U32(directories + 8 * kCertificateDirectory + 4);
    // The table is taken only when it starts at the current end or before the next 8-byte
    // boundary. For example, with an end of 0x1605 it may start anywhere from 0x1605 to 0x1608.
    // The end then becomes its start plus its size.
    if (size != 0 && at >= end && at <= (end + 7) / 8 * 8) end = uint64_t{at} + size;
  }
  // An end beyond what the walk may read counts as no end, so MeasurePe falls back.
  if (end > walk.limit()) return std::nullopt;
  return end;
}

}  // namespace

uint64_t MeasurePe(ByteReader r, CarveContext& context) {
  FileWalk walk(context, kPeLimit);
  // Uses the header-derived end when there is one. Otherwise it measures to the next file start,
  // up to 256 MiB.
  return WalkedOr(context, walk, PeImageEnd(walk, r), [&] { return MeasureToNextFile<kPeLimit>(r, context); });
}

extern const AnchoredDetector kExecutableDetector{DetectExecutable, {{{0, 'M'}}}, 1};

}  // namespace selvane
