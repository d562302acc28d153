// MPEG audio frame headers (MPEG-1, 2 and 2.5, layers I to III): what a header
// says about its frame, for the MP3 and MPEG audio size rules and detectors.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/signatures/file_walk.h"
#include "platform/byte_reader.h"

namespace selvane {

struct MpegAudioFrame {
  uint8_t version = 0;     // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  uint8_t layer = 0;       // 3: layer I, 2: layer II, 1: layer III
  uint8_t rateIndex = 0;   // sample rate index
  uint32_t length = 0;     // bytes, header included

  // Frames of one stream share version, layer and sample rate.
  bool SameStream(const MpegAudioFrame& other) const {
    return version == other.version && layer == other.layer && rateIndex == other.rateIndex;
  }
};

// The frame whose 4-byte header is at `offset` of `r`; nullopt when the bytes
// are no valid header (free-format and reserved values are refused).
std::optional<MpegAudioFrame> ParseMpegAudioFrame(const ByteReader& r, size_t offset);

// The end of the run of frames of one stream that begins at `offset` of the
// walked file (the frame there included), and the number of frames in it.
struct MpegAudioRun {
  uint64_t end = 0;
  uint64_t frames = 0;
};
MpegAudioRun WalkMpegAudioFrames(FileWalk& walk, uint64_t offset);

}  // namespace selvane
