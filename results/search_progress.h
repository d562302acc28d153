// How a search through a scan log reports its progress and is stopped.
#pragma once

#include <cstdint>
#include <functional>

namespace selvane {

// Progress of a category search; nonzero stops it.
using SearchProgressCallback = std::function<int32_t(int32_t percent)>;

}  // namespace selvane
