// The parts of a file name as the results show and sort them.
#pragma once

#include <string>
#include <string_view>

#include "platform/result_codes.h"

namespace selvane {

// The part after the last "/" or "\" ; empty for an empty path.
std::string FileNameOfPath(std::string_view path);

// The text after the last "." of name; empty when it has none.
std::string_view NameExtension(std::string_view name);

// The text after the last "." of name; kInvalidParameter when it has none.
ResultCode GetExtension(std::string_view name, std::string& extension);

}  // namespace selvane
