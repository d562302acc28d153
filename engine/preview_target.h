// Where the preview reads a found file to: a temporary file below the scan-log
// root that the preview opens by path, or memory. One rule for every engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_data_copy.h"

namespace selvane {

// A document's temporary copy is used only when its whole path is shorter than this.
inline constexpr size_t kPreviewPathLimit = 260;

// The temporary file for previewing a file named `name`, below `root`: "tmp.avi"
// for audio and video, "tmp.jpg" for pictures (these two are shared by all
// previews), a copy under the file's own (sanitised) name for documents and
// archives when that path is shorter than kPreviewPathLimit; "" when the
// preview reads the data into memory.
std::string PreviewTargetPath(std::string_view name, const std::string& root);

// ReadItemData of an engine around its copy: the data goes to the
// PreviewTargetPath below the scan-log root (written anew; `tempPath` names it)
// or else into `buffer`, cut at its size (`size` tells how much). The final
// report (100, result) follows unless the copy was stopped. On failure the
// temporary file is removed and `tempPath` emptied. A `refused` other than 0
// (the engine cannot read this record) is reported and returned without a copy.
ResultCode ReadForPreview(const ScanLogRecord& record, std::string& tempPath, std::span<uint8_t> buffer,
                          uint32_t& size, const ReadProgressCallback& progress, ResultCode refused,
                          const FileDataCopy& copy);

}  // namespace selvane
