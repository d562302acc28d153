/*
 * Builds the joined extension lists once, on first use, into function-local statics and hands them
 * out as views. Membership is decided by the text after an item's last dot, compared without case.
 * The two joined lists hold the same items and differ only in where documents and video fall.
 */
#include "results/categories.h"

#include <array>
#include <string>

#include "platform/text.h"

namespace selvane {
namespace {

// Puts "|" only between parts: {"*.a", "*.b"} gives "*.a|*.b".
template <size_t N>
std::string Join(const std::array<std::string_view, N>& parts) {
  std::string joined;
  for (size_t i = 0; i < N; ++i) {
    if (i) joined += '|';
    joined += parts[i];
  }
  return joined;
}

}  // namespace

std::string_view KnownExtensions() {
  // Static, so the returned view stays valid after the call.
  static const std::string known =
      Join(std::array{kPictureList, kAudioList, kDocumentList, kVideoList, kArchiveList});
  return known;
}

std::string_view AllCategoriesFilter() {
  static const std::string all = Join(std::array{kPictureList, kAudioList, kVideoList, kDocumentList, kArchiveList});
  return all;
}

std::string_view ExtensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz"; "a." and a name without a dot give empty.
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool ListContains(std::string_view list, std::string_view extension) {
  if (extension.empty()) return false;
  // Items run to the next "|"; an item's extension follows its last ".", so
  // "*.jpg", ".jpg" and the search filter's ".\.jpg" all name "jpg".
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find('|', at);
    // The last item has no "|" after it and runs to the end of the list.
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(at, end - at);
    const size_t dot = item.rfind('.');
    if (dot != std::string_view::npos && CompareNoCase(item.substr(dot + 1), extension) == 0) return true;
    // Past the last item, at becomes size + 1 and the loop ends. An empty list yields one empty
    // item, which has no dot.
    at = end + 1;
  }
  return false;
}

bool IsDamagedPicture(std::string_view name, bool intact) {
  // An intact file is never a damaged picture, whatever its extension.
  return !intact && ListContains(kPictureList, ExtensionOf(name));
}

}  // namespace selvane
