/*
 * Turns a first sector into a carve result, and checks whether a sector's content fits a given
 * extension. IdentifyCarvedFile fills the shared CarveContext with the source, sector size and
 * start sector before detection, because detectors and size rules read them. It then finds the
 * signature row for the detected type, runs that row's measure function, and names the result from
 * the start sector and extension. ContentMatchesExtension runs only the detector of the row
 * registered for the extension.
 */
#include "engine/signatures/identify.h"

#include <cstdio>

#include "engine/signatures/content_match.h"
#include "engine/signatures/signature_table.h"

namespace selvane {

ResultCode IdentifyCarvedFile(CarveContext& context, const SectorSource& source, std::span<const uint8_t> sector,
                              uint64_t startSector, const CarveProgress& progress, CarvedFile& out) {
  context.source = &source;
  context.sectorSize = source.SectorSize();
  context.candidateStart = startSector;
  context.sectorUnderTest = startSector;
  context.progress = progress;

  const ByteReader reader(sector);
  const CarveType type = DetectFileStart(reader, context);
  // The flags describe this attempt for the next one (and for the size rule).
  context.tsCheck = true;
  context.mtsActive = false;
  const SignatureRow* row = FirstRowOfType(type);
  // When nothing was detected, or the row cannot measure, the function returns kInvalidParameter
  // and leaves out untouched.
  if (row == nullptr || row->measure == nullptr) return kInvalidParameter;
  if (type != CarveType::kTransportStream) context.tsCheck = false;
  if (type == CarveType::kBdavStream) context.mtsActive = true;

  out = CarvedFile{};
  out.type = type;
  // These are cleared before measuring because a measure function may set either one.
  context.cancelResult = 0;
  context.nameExtension = {};
  out.length = row->measure(reader, context);
  const std::string_view extension = context.nameExtension.empty() ? row->extension : context.nameExtension;
  // A start sector of 12345 with extension "gif" gives "12345.gif". snprintf truncates the name to
  // the buffer.
  std::snprintf(out.name.data(), out.name.size(), "%lld.%.*s", static_cast<long long>(startSector),
                static_cast<int>(extension.size()), extension.data());
  // Only the scan stop code is passed on. Any other value a measure function left in cancelResult
  // still returns kSuccess.
  return context.cancelResult == kScanStopCode ? kScanStopCode : kSuccess;
}

bool ContentMatchesExtension(CarveContext& context, const SectorSource& source, std::span<const uint8_t> sector,
                             std::string_view extension, uint64_t startSector) {
  const SignatureRow* row = FindRowByExtension(extension);
  // An extension with no signature row has nothing to check, so it counts as a match.
  if (row == nullptr) return true;
  context.source = &source;
  context.sectorSize = source.SectorSize();
  context.candidateStart = startSector;
  context.sectorUnderTest = startSector;
  context.tsCheck = false;
  return row->detector->detect(ByteReader(sector), context) == row->type;
}

bool ContentMatchesExtension(std::span<const uint8_t> sectorData, std::string_view extension,
                             const DiskDevice& device, uint32_t sectorSize, uint64_t startSector) {
  // A context of its own: a file system engine's check neither sees nor
  // changes the state of a carving scan.
  CarveContext context;
  // The source reads from the given device with the caller's sector size.
  const DeviceSectorSource source(device, sectorSize);
  return ContentMatchesExtension(context, source, sectorData, extension, startSector);
}

}  // namespace selvane
