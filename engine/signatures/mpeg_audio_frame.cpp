/*
 * Decodes four-byte MPEG audio frame headers into version, layer, sample-rate index and frame
 * length, and counts consecutive frames read through a FileWalk. The walker parses each header in
 * turn and stops at the first one that is invalid, belongs to another stream by SameStream, or is
 * cut off by the walk's limit.
 */
#include "engine/signatures/mpeg_audio_frame.h"

#include <array>

namespace selvane {
namespace {

// kbit/s by [row][index]; rows: V1 L1, V1 L2, V1 L3, V2 L1, V2 L2/L3.
constexpr std::array<std::array<uint16_t, 15>, 5> kBitrates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
// Version 2 halves these rates and version 0 quarters them.
constexpr std::array<uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};

}  // namespace

std::optional<MpegAudioFrame> ParseMpegAudioFrame(const ByteReader& r, size_t offset) {
  if (!r.Fits(offset, 4)) return std::nullopt;
  const uint8_t b1 = r.U8(offset + 1), b2 = r.U8(offset + 2), b3 = r.U8(offset + 3);
  if (r.U8(offset) != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  MpegAudioFrame f;
  f.version = (b1 >> 3) & 3;
  f.layer = (b1 >> 1) & 3;
  const uint8_t bitrateIndex = b2 >> 4;
  f.rateIndex = (b2 >> 2) & 3;
  const uint32_t padding = (b2 >> 1) & 1;
  // Rejects reserved or unusable fields: version 1, layer 0, bitrate indices 0 and 15, rate index
  // 3, and emphasis 2.
  if (f.version == 1 || f.layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || f.rateIndex == 3 ||
      (b3 & 3) == 2)
    return std::nullopt;
  const bool v1 = f.version == 3;
  // Layer field 3 is Layer I, so for version 3 the field values 3, 2 and 1 map to rows 0, 1 and 2.
  const size_t row = v1 ? static_cast<size_t>(3 - f.layer) : (f.layer == 3 ? 3 : 4);
  const uint32_t bitrate = uint32_t{kBitrates[row][bitrateIndex]} * 1000;
  const uint32_t rate = kMpeg1Rates[f.rateIndex] >> (v1 ? 0 : f.version == 2 ? 1 : 2);
  if (f.layer == 3) {
    // Worked case for version 3 at 288 kbit/s and 44100 Hz: 12*288000/44100 gives 78, times 4 slot
    // bytes gives 312.
    f.length = (12 * bitrate / rate + padding) * 4;
  } else {
    const uint32_t factor = (f.layer == 1 && !v1) ? 72 : 144;
    // Worked case for version 3, layer field 1, 128 kbit/s and 44100 Hz: 144*128000/44100 gives
    // 417, plus padding.
    f.length = factor * bitrate / rate + padding;
  }
  if (f.length < 4) return std::nullopt;
  return f;
}

MpegAudioRun WalkMpegAudioFrames(FileWalk& walk, uint64_t offset) {
  // With no frames, the run ends where it started.
  MpegAudioRun run{offset, 0};
  std::optional<MpegAudioFrame> first;
  while (true) {
    const ByteReader head = walk.Bytes(offset, 4);
    const auto frame = ParseMpegAudioFrame(head, 0);
    if (!frame || (first && !first->SameStream(*frame))) return run;
    if (!first) first = frame;
    // A frame cut by the end of what can be read does not count.
    if (frame->length > walk.limit() - offset) return run;
    offset += frame->length;
    run.end = offset;
    ++run.frames;
  }
}

}  // namespace selvane
