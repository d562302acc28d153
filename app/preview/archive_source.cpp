/*
 * Feeds libarchive from a file through read, seek and skip callbacks that all share one
 * DeadlineSource: Open registers them with the source as callback data, and every callback moves
 * the same position_. Reads hand back one reused 64 KiB buffer; once the deadline set by Open
 * passes, each read fails and marks the source timed out.
 */
#include "app/preview/archive_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace selvane::app {
namespace {
constexpr size_t kBlockBytes = 64 * 1024;
}

ResultCode DeadlineSource::Open(archive* reader, const std::string& path, std::chrono::steady_clock::duration timeLimit) {
  if (ResultCode rc = OpenFile(path, OpenMode::ReadOnly, file_); rc != kSuccess) return rc;
  if (ResultCode rc = file_.Size(size_); rc != kSuccess) return rc;
  buffer_ = std::make_unique<char[]>(kBlockBytes);
  deadline_ = std::chrono::steady_clock::now() + timeLimit;
  archive_read_set_callback_data(reader, this);
  archive_read_set_read_callback(reader, Read);
  archive_read_set_seek_callback(reader, Seek);
  archive_read_set_skip_callback(reader, Skip);
  return archive_read_open1(reader) == ARCHIVE_OK ? kSuccess : kInvalidParameter;
}

la_ssize_t DeadlineSource::Read(archive* a, void* context, const void** block) {
  auto* source = static_cast<DeadlineSource*>(context);
  if (std::chrono::steady_clock::now() > source->deadline_) {
    source->timedOut_ = true;
    archive_set_error(a, ETIMEDOUT, "reading took too long");
    return -1;
  }
  // Each read reuses the buffer, so the block handed back is overwritten by the next call.
  const ssize_t got = source->file_.ReadAt(source->buffer_.get(), kBlockBytes, source->position_);
  if (got < 0) {
    archive_set_error(a, EIO, "read error");
    return -1;
  }
  source->position_ += static_cast<uint64_t>(got);
  *block = source->buffer_.get();
  return got;
}

la_int64_t DeadlineSource::Seek(archive*, void* context, la_int64_t offset, int whence) {
  auto* source = static_cast<DeadlineSource*>(context);
  // Any whence other than SEEK_SET and SEEK_CUR counts from the end of the file.
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(source->position_)
                                            : static_cast<int64_t>(source->size_);
  // Position 100 with SEEK_CUR and offset -200 gives -100, so ARCHIVE_FATAL is returned and
  // position_ stays unchanged.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return ARCHIVE_FATAL;
  source->position_ = static_cast<uint64_t>(base + offset);
  return base + offset;
}

la_int64_t DeadlineSource::Skip(archive*, void* context, la_int64_t request) {
  auto* source = static_cast<DeadlineSource*>(context);
  if (request <= 0) return 0;
  // At 900 in a 1000-byte file, a request of 500 moves 100 and reports 100; a position already at
  // or past the end moves 0.
  const uint64_t left = source->position_ < source->size_ ? source->size_ - source->position_ : 0;
  const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(request), left);
  source->position_ += step;
  return static_cast<la_int64_t>(step);
}

}  // namespace selvane::app
