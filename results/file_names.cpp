/*
 * Splits names at their last separator or dot. GetExtension differs from NameExtension only by
 * reporting a missing dot as kInvalidParameter.
 */
#include "results/file_names.h"

namespace selvane {

std::string FileNameOfPath(std::string_view path) {
  // Both separators count: "a\\b.jpg" gives "b.jpg".
  size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view NameExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

ResultCode GetExtension(std::string_view name, std::string& extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kInvalidParameter;
  extension.assign(name.substr(dot + 1));
  return kSuccess;
}

}  // namespace selvane
