/*
 * Escapes text for a terminal one sequence at a time. A valid UTF-8 sequence of two to four bytes
 * is copied, except a two-byte C1 control. Invalid bytes, C0 controls, DEL and the backslash
 * become escapes.
 */
#include "cli/printable.h"

#include <cstdio>

namespace selvane::cli {
namespace {

// Length of the valid UTF-8 sequence at text[i] (overlong forms and
// surrogates included, which do no harm on a terminal); 0 when none starts there.
size_t SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
  // 11110xxx gives 4. A continuation byte, or any byte from 0xF8 up, gives 0.
  const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

void AppendHex(std::string& out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(text, i);
    if (length == 0) {
      AppendHex(out, c);
      ++i;
      continue;
    }
    // For example, the bytes C2 9B print as \x9b. The second byte of such a pair equals the code
    // point.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      AppendHex(out, static_cast<unsigned char>(text[i + 1]));  // a C1 control (U+0080..U+009F)
      i += 2;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case 0x1B: out += "\\e"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          AppendHex(out, c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace selvane::cli
