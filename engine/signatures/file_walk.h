// Random access to the bytes of the file being measured, for the size rules
// that walk a format's own structure (markers, chunk chains, frame headers) to
// find where the file ends. Reads go through the 64 KiB scratch buffer, stop at
// the rule's limit and at the end of the source, report progress whenever a
// new window is read, and stop for good once the user cancels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/signatures/carve_context.h"
#include "platform/byte_reader.h"

namespace selvane {

class FileWalk {
 public:
  // The file begins at context.candidateStart; no byte at or beyond `limit` is read.
  FileWalk(CarveContext& context, uint64_t limit);
  FileWalk(const FileWalk&) = delete;
  FileWalk& operator=(const FileWalk&) = delete;

  // The largest `length` that Bytes() serves in one piece.
  size_t MaxPiece() const;
  // Exactly `length` bytes at file offset `offset`; an empty reader when they
  // cannot all be read (beyond the limit or the source, a failed read, cancel).
  ByteReader Bytes(uint64_t offset, size_t length);
  // Up to `length` bytes at `offset`: fewer where the limit or the source ends.
  ByteReader UpTo(uint64_t offset, size_t length);
  // The bytes from `offset` to the end of the window that holds it (at least
  // one); empty when nothing can be read there. For formats read as a stream.
  std::span<const uint8_t> From(uint64_t offset);
  // True once the progress callback asked to stop.
  bool cancelled() const { return cancelled_; }
  uint64_t limit() const { return limit_; }

 private:
  bool Load(uint64_t offset);

  CarveContext& context_;
  uint64_t limit_;
  std::span<uint8_t> window_;
  uint64_t windowStart_ = 0;   // file offset of window_[0]
  size_t windowLength_ = 0;    // valid bytes in window_
  uint64_t sectorsRead_ = 0;
  bool cancelled_ = false;
};

// The length a walk found, or, when it failed, what `fallback()` measures by
// the format's plain rule. A cancelled walk keeps the first sector only.
template <typename Fallback>
uint64_t WalkedOr(CarveContext& context, const FileWalk& walk, std::optional<uint64_t> walked, Fallback fallback) {
  if (walked && *walked != 0) return *walked;
  if (walk.cancelled()) return context.sectorSize;
  return fallback();
}

}  // namespace selvane
