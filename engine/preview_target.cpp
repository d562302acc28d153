/*
 * Chooses where a preview of a found file goes, runs the engine's copy into that file or into
 * memory, and reports progress in percent.
 */
#include "engine/preview_target.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/user_folders.h"
#include "recovery/output_files.h"
#include "results/categories.h"

namespace selvane {

std::string PreviewTargetPath(std::string_view name, const std::string& root) {
  const std::string_view extension = ExtensionOf(name);
  // Audio and video share one fixed file, as do pictures, so each preview replaces the last.
  if (ListContains(kAudioList, extension) || ListContains(kVideoList, extension)) return root + "/tmp.avi";
  if (ListContains(kPictureList, extension)) return root + "/tmp.jpg";
  if (ListContains(kOfficeArchiveList, extension)) {
    std::string path = JoinBelow(root, name);
    // A path at or over the limit falls through to reading into memory.
    if (path.size() < kPreviewPathLimit) return path;
  }
  return {};
}

int32_t PreviewProgress::BytesDone(uint64_t done) const {
  // Example: 50 of 200 bytes reports 25.
  if (!callback_ || total_ == 0 || done >= total_) return 0;
  return callback_(static_cast<int32_t>(done * 100 / total_), kSuccess);
}

ResultCode ReadForPreview(const ScanLogRecord& record, std::string& tempPath, std::span<uint8_t> buffer,
                          uint32_t& size, const ReadProgressCallback& progress, ResultCode refused,
                          const PreviewCopy& copy) {
  tempPath.clear();
  size = 0;
  const auto finish = [&](ResultCode rc) {
    if (progress) progress(100, rc);
    return rc;
  };
  if (refused != kSuccess) return finish(refused);
  const PreviewProgress reporter(progress, record.FileSize);
  const std::string target = PreviewTargetPath(record.NameView(), ScanLogRoot());
  bool stopped = false;
  ResultCode rc = kSuccess;
  if (target.empty()) {
    size_t copied = 0;
    rc = copy(
        buffer.size(),
        [&](std::span<const uint8_t> bytes) {
          // Bytes beyond the buffer are dropped without an error.
          const size_t n = std::min(bytes.size(), buffer.size() - copied);
          std::copy_n(bytes.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(copied));
          copied += n;
          return kSuccess;
        },
        reporter, stopped);
    size = static_cast<uint32_t>(copied);
  } else {
    // Any earlier file at the target is removed first.
    std::remove(target.c_str());
    FileHandle file;
    // Only the user reads a preview's copy: it holds the data of a found file.
    if (rc = CreateOutputFile(target, file, 0600); rc != kSuccess) return finish(rc);
    rc = copy(
        std::numeric_limits<uint64_t>::max(),
        [&](std::span<const uint8_t> bytes) { return WriteAll(file, bytes.data(), bytes.size()); }, reporter,
        stopped);
    file.Close();
    if (rc == kSuccess)
      tempPath = target;
    else
      std::remove(target.c_str());
  }
  // A stopped copy returns its code without the final report.
  return stopped ? rc : finish(rc);
}

}  // namespace selvane
