// Text from a disk made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace selvane::cli {

// `text` with control characters (C0, DEL, C1), bytes that are no UTF-8 and
// the backslash written as escapes ("\n", "\e", "\x9b", "\\"), so that a name
// from a disk can neither drive the terminal nor split a line.
std::string Printable(std::string_view text);

}  // namespace selvane::cli
