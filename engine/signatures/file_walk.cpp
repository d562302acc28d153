/*
 * Serves bounded reads of a candidate file through one scratch window. Bytes, UpTo and From first
 * check whether the requested span is already in the window; if not, they call Load, which refills
 * the window with whole sectors starting at the sector that holds the offset. The constructor
 * clips the limit to what the source holds past candidateStart, and sets it to zero when there is
 * no source, so every read then fails. Each refill reports progress. A refusal sets cancelled_,
 * and after that every Load fails.
 */
#include "engine/signatures/file_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/signatures/signature_rules.h"

namespace selvane {

FileWalk::FileWalk(CarveContext& context, uint64_t limit) : context_(context), limit_(limit) {
  window_ = context.Scratch();
  if (context.source != nullptr) {
    const uint64_t total = context.source->TotalSectors();
    const uint64_t left = context.candidateStart < total ? total - context.candidateStart : 0;
    limit_ = std::min(limit_, left * context.sectorSize);
  } else {
    limit_ = 0;
  }
}

// One sector is kept in reserve because a window starts at the sector boundary below the offset. A
// piece can therefore begin up to sectorSize − 1 bytes into the window and still fit.
size_t FileWalk::MaxPiece() const { return window_.size() - context_.sectorSize; }

bool FileWalk::Load(uint64_t offset) {
  if (cancelled_ || offset >= limit_) return false;
  const uint32_t sectorSize = context_.sectorSize;
  const uint64_t first = offset / sectorSize;
  // The limit is rounded up to whole sectors, so a limit that ends mid-sector still loads that
  // sector. windowLength_ then trims the window back to the limit.
  const uint64_t lastSector = (limit_ + sectorSize - 1) / sectorSize;
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(window_.size() / sectorSize, lastSector - first));
  if (count == 0) return false;
  uint32_t got = 0;
  // got may be smaller than count after a short read. Only the sectors actually read count toward
  // windowLength_ and progress.
  context_.source->Read(context_.candidateStart + first, count, window_.data(), got);
  windowStart_ = first * sectorSize;
  windowLength_ = static_cast<size_t>(std::min<uint64_t>(uint64_t{got} * sectorSize, limit_ - windowStart_));
  sectorsRead_ += got;
  if (!ReportProgress(context_, sectorsRead_)) {
    cancelled_ = true;
    windowLength_ = 0;
    return false;
  }
  // Returns true only when the requested offset itself landed inside the data that was read.
  return offset - windowStart_ < windowLength_;
}

ByteReader FileWalk::Bytes(uint64_t offset, size_t length) {
  // The third test is written as length > limit − offset so that offset + length cannot overflow.
  if (length > MaxPiece() || offset >= limit_ || length > limit_ - offset) return {};
  const bool inWindow = offset >= windowStart_ && offset - windowStart_ + length <= windowLength_;
  if (!inWindow && !Load(offset)) return {};
  // Even after a load, the window may end before offset + length, for example after a short read,
  // so the span is checked again.
  if (offset - windowStart_ + length > windowLength_) return {};
  return ByteReader(std::span<const uint8_t>(window_).subspan(static_cast<size_t>(offset - windowStart_), length));
}

ByteReader FileWalk::UpTo(uint64_t offset, size_t length) {
  if (offset >= limit_) return {};
  // Only the length is clamped to the limit. A short read from the source can still leave the
  // result empty.
  return Bytes(offset, static_cast<size_t>(std::min<uint64_t>(length, limit_ - offset)));
}

std::span<const uint8_t> FileWalk::From(uint64_t offset) {
  const bool inWindow = offset >= windowStart_ && offset - windowStart_ < windowLength_;
  if (!inWindow && !Load(offset)) return {};
  const size_t at = static_cast<size_t>(offset - windowStart_);
  // Both paths guarantee that offset lies inside windowLength_, so the span returned has at least
  // one byte.
  return std::span<const uint8_t>(window_).subspan(at, windowLength_ - at);
}

}  // namespace selvane
