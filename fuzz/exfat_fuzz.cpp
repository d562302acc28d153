// exFAT structures over arbitrary bytes: the head as a boot region (main and
// backup), the rest as a directory's entry sets, walked both ways.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/exfat_boot_sector.h"
#include "engine/exfat_entry_set.h"

using namespace selvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  ExFatGeometry geometry;
  if (!FindExFatBootRegion(bytes, geometry)) ParseExFatBootSector(bytes, geometry);
  const size_t head = size > 512 ? 512 : size;
  const ByteReader directory(bytes.subspan(head));
  for (bool stopAtEnd : {true, false})
    ForEachExFatEntrySet(directory, stopAtEnd, [&](const ExFatEntrySet& found, size_t) {
      ExFatEntrySet set = found;
      FitExFatSetToVolume(set, geometry);
    });
  uint32_t first = 0;
  uint64_t length = 0;
  FindExFatBitmapEntry(directory, first, length);
  return 0;
}
