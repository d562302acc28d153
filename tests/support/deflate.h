// Deflate streams made with zlib, for inputs that hold compressed data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace selvane::test {

// `windowBits` as deflateInit2 takes it: -15 for a raw stream, 16 + MAX_WBITS
// for a gzip member.
inline std::vector<uint8_t> Deflate(std::span<const uint8_t> data, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A raw deflate stream, as a ZIP member holds it.
inline std::vector<uint8_t> RawDeflate(std::span<const uint8_t> data) { return Deflate(data, -15); }

// A gzip member.
inline std::vector<uint8_t> Gzip(std::span<const uint8_t> data) { return Deflate(data, 16 + MAX_WBITS); }

}  // namespace selvane::test
