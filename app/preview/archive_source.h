#pragma once
// A file opened for libarchive through a read-only handle, with a deadline
// checked in the read callback: once it passes, every read fails, so no format
// reader (a damaged archive scanned for its next header, a huge compressed
// member being skipped) can keep the caller past it.
#include <archive.h>
#include <chrono>
#include <memory>
#include <string>

#include "platform/file_handle.h"

namespace selvane::app {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

class DeadlineSource {
 public:
  DeadlineSource() = default;
  DeadlineSource(const DeadlineSource&) = delete;
  DeadlineSource& operator=(const DeadlineSource&) = delete;

  // Opens `path` read-only and starts `reader` on it (formats and filters already
  // chosen). Returns kSuccess, the open error, or kInvalidParameter when no
  // format accepted the file. The source must outlive the reader.
  ResultCode Open(archive* reader, const std::string& path, std::chrono::steady_clock::duration timeLimit);
  bool TimedOut() const { return timedOut_; }

 private:
  static la_ssize_t Read(archive* a, void* context, const void** block);
  static la_int64_t Seek(archive* a, void* context, la_int64_t offset, int whence);
  static la_int64_t Skip(archive* a, void* context, la_int64_t request);

  FileHandle file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace selvane::app
