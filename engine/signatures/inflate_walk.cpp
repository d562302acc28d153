/*
 * Inflates deflate or zlib data read through a FileWalk to find the file offset where a compressed
 * stream ends, optionally keeping the length and CRC-32 of what came out, and checks whether a
 * byte span opens a raw deflate stream. Both functions build an Inflater, which holds the zlib
 * stream and ends it on scope exit only when initialisation succeeded. Inflated bytes land in a
 * fixed stack buffer that is overwritten on each call.
 */
#include "engine/signatures/inflate_walk.h"

#include <zlib.h>

#include <array>

namespace selvane {
namespace {

// A z_stream set up for inflating, ended when it goes out of scope.
class Inflater {
 public:
  explicit Inflater(int windowBits) { ok_ = inflateInit2(&stream_, windowBits) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

std::optional<uint64_t> InflatedStreamEnd(FileWalk& walk, uint64_t offset, DeflateWrapper wrapper,
                                          std::optional<uint64_t> maxOutput, InflatedData* output) {
  // Negative window bits make zlib read raw deflate with no header or trailer; MAX_WBITS expects
  // the zlib header and Adler-32 trailer.
  Inflater inflater(wrapper == DeflateWrapper::kRaw ? -MAX_WBITS : MAX_WBITS);
  if (!inflater.ok()) return std::nullopt;
  z_stream& z = inflater.stream();
  std::array<uint8_t, 16384> sink;
  uint64_t consumed = 0;
  uint64_t produced = 0;
  while (true) {
    const auto input = walk.From(offset + consumed);
    // No more readable bytes before Z_STREAM_END means the stream does not end within the walk.
    if (input.empty()) return std::nullopt;
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    while (z.avail_in != 0) {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      const uInt before = z.avail_in;
      const int rc = inflate(&z, Z_NO_FLUSH);
      // Only the bytes inflate actually took are counted, so the next From call resumes right
      // after them and unused bytes after the stream's end are excluded from the offset.
      consumed += before - z.avail_in;
      const size_t out = sink.size() - z.avail_out;
      produced += out;
      if (output != nullptr) {
        output->length = produced;
        output->crc = static_cast<uint32_t>(crc32(output->crc, sink.data(), static_cast<uInt>(out)));
      }
      // The cap is checked per call, so the returned end can lie past maxOutput bytes, by up to
      // one buffer of 16384.
      if (rc == Z_STREAM_END || (maxOutput && produced >= *maxOutput)) return offset + consumed;
      // Z_BUF_ERROR with a full buffer only means output room ran out; the loop hands over a fresh
      // buffer and goes on.
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) return std::nullopt;
    }
  }
}

bool FirstDeflateBlockInflates(std::span<const uint8_t> bytes) {
  Inflater inflater(-MAX_WBITS);
  if (!inflater.ok() || bytes.empty()) return false;
  z_stream& z = inflater.stream();
  std::array<uint8_t, 4096> sink;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  while (true) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    // Z_BLOCK makes inflate return at each block boundary, so the checks below can stop after the
    // first block.
    const int rc = inflate(&z, Z_BLOCK);
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // data_type bit 128: stopped at the end of a block.
    if ((z.data_type & 128) != 0 && z.total_in > 0 && (z.data_type & 64) == 0) return true;
    if ((z.data_type & 128) != 0 && z.total_out > 0) return true;
    if (z.avail_in == 0) return true;  // all the bytes at hand inflated
    // Output room is left and input remains, yet inflate made no progress, so these bytes are not
    // deflate data.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) return false;
  }
}

}  // namespace selvane
