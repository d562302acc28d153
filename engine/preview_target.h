// Where the preview reads a found file to: a temporary file below the scan-log
// root that the preview opens by path, or memory. One rule for every engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/recovery_parse.h"

namespace selvane {

// A document's temporary copy is used only when its whole path is shorter than this.
inline constexpr size_t kPreviewPathLimit = 260;

// The temporary file for previewing a file named `name`, below `root`: "tmp.avi"
// for audio and video, "tmp.jpg" for pictures (these two are shared by all
// previews), a copy under the file's own (sanitised) name for documents and
// archives when that path is shorter than kPreviewPathLimit; "" when the
// preview reads the data into memory.
std::string PreviewTargetPath(std::string_view name, const std::string& root);

// Receives the next bytes of a file; anything but 0 ends the copy with that result.
using PreviewSink = std::function<ResultCode(std::span<const uint8_t>)>;

// Progress of a preview's copy, passed on to the caller's callback; a non-zero
// answer asks the copy to stop.
class PreviewProgress {
 public:
  PreviewProgress(const ReadProgressCallback& callback, uint64_t fileSize) : callback_(callback), total_(fileSize) {}
  int32_t Percent(int32_t percent) const { return callback_ ? callback_(percent, kSuccess) : 0; }
  // `done` of the file's bytes copied; nothing is reported once all are.
  int32_t BytesDone(uint64_t done) const;

 private:
  const ReadProgressCallback& callback_;
  uint64_t total_;
};

// An engine's copy of one found file: at most maxBytes of its data, in order,
// into the sink, reporting through `progress`; sets `stopped` when a progress
// answer ended it.
using PreviewCopy =
    std::function<ResultCode(uint64_t maxBytes, const PreviewSink& sink, const PreviewProgress& progress, bool& stopped)>;

// ReadItemData of a file-system engine around its copy: the data goes to the
// PreviewTargetPath below the scan-log root (written anew; `tempPath` names it)
// or else into `buffer`, cut at its size (`size` tells how much). The final
// report (100, result) follows unless the copy was stopped. On failure the
// temporary file is removed and `tempPath` emptied. A `refused` other than 0
// (the engine cannot read this record) is reported and returned without a copy.
ResultCode ReadForPreview(const ScanLogRecord& record, std::string& tempPath, std::span<uint8_t> buffer,
                          uint32_t& size, const ReadProgressCallback& progress, ResultCode refused,
                          const PreviewCopy& copy);

}  // namespace selvane
