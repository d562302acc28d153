// RIFF files: AVI and WAVE, measured by the RIFF chunk size.
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

// Needs 16 bytes so that the form type at offset 8 and the first chunk tag at offset 12 can both
// be read; an AVI is a RIFF whose first chunk is a LIST.
CarveType DetectAvi(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  return r.Equals(0, "RIFF") && r.Equals(8, "AVI ") && r.Equals(12, "LIST") ? CarveType::kAvi : CarveType::kNone;
}

CarveType DetectWave(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  return r.Equals(0, "RIFF") && r.Equals(8, "WAVE") && r.Equals(12, "fmt ") ? CarveType::kWave : CarveType::kNone;
}

}  // namespace

// The 32-bit RIFF size at offset 4 counts the bytes after the tag and the size field, so the file
// adds those 8 bytes: a size of 1000 gives 1008. Widening before the add keeps 0xFFFFFFFF from
// wrapping.
uint64_t MeasureRiff(ByteReader r, CarveContext&) { return uint64_t{r.U32(4)} + 8; }

extern const AnchoredDetector kAviDetector{DetectAvi, {{{0, 'R'}}}, 1};
extern const AnchoredDetector kWaveDetector{DetectWave, {{{0, 'R'}}}, 1};

}  // namespace selvane
