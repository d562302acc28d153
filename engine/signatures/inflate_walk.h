// Inflating a deflate or zlib stream of the walked file only to learn where it
// ends (gzip members, compressed Flash movies). Nothing inflated is kept.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/signatures/file_walk.h"

namespace selvane {

enum class DeflateWrapper { kRaw, kZlib };

// What came out of an inflated stream: its length and CRC-32.
struct InflatedData {
  uint64_t length = 0;
  uint32_t crc = 0;
};

// The file offset where the stream that begins at `offset` ends; nullopt when
// it does not inflate to its end within what can be read. With `maxOutput`
// set, the stream also counts as ended once that many bytes came out.
std::optional<uint64_t> InflatedStreamEnd(FileWalk& walk, uint64_t offset, DeflateWrapper wrapper,
                                          std::optional<uint64_t> maxOutput = std::nullopt,
                                          InflatedData* output = nullptr);

// True when the bytes begin a raw deflate stream whose first block inflates
// (or all of the bytes inflate without error).
bool FirstDeflateBlockInflates(std::span<const uint8_t> bytes);

}  // namespace selvane
