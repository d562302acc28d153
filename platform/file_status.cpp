/*
 * Reads what a path or open descriptor names through stat, lstat or fstat. All three go through
 * one conversion into FileStatus, and SetPathTimes changes times with utimensat. Missing paths and
 * failed calls give nothing instead of an error code.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace selvane {
namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  if (S_ISCHR(mode)) return FileKind::CharacterDevice;
  if (S_ISFIFO(mode)) return FileKind::Pipe;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  // Only reachable from lstat; stat and fstat follow links and never report one.
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Other;
}

FileStatus StatusFrom(const struct stat& st) {
  FileStatus status;
  status.kind = KindOf(st.st_mode);
  // A negative size from stat is taken as 0.
  status.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  status.modifiedSeconds = st.st_mtim.tv_sec;
  status.modifiedNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  // Device numbers are filled in only for block and character nodes, so every other kind keeps
  // 0:0.
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) status.device = {::major(st.st_rdev), ::minor(st.st_rdev)};
  return status;
}

}  // namespace

std::optional<FileStatus> StatusOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StatusFrom(st);
}

std::optional<FileStatus> LinkStatusOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return StatusFrom(st);
}

std::optional<FileStatus> StatusOf(const FileHandle& handle) {
  struct stat st {};
  if (::fstat(handle.fd(), &st) != 0) return std::nullopt;
  return StatusFrom(st);
}

ResultCode SetPathTimes(const std::string& path, std::optional<UnixTime> access, std::optional<UnixTime> modified) {
  timespec times[2];
  for (int i = 0; i < 2; ++i) {
    const std::optional<UnixTime>& time = i == 0 ? access : modified;
    // With UTIME_OMIT in tv_nsec, the kernel ignores tv_sec and leaves that time as it was.
    times[i].tv_sec = time ? static_cast<time_t>(time->seconds) : 0;
    times[i].tv_nsec = time ? static_cast<long>(time->nanoseconds) : UTIME_OMIT;
  }
  // AT_SYMLINK_NOFOLLOW sets the times of a link itself, relative to the current folder.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return LastResult();
  return kSuccess;
}

// lstat succeeds on a dangling link, which stat would reject.
bool PathExists(const std::string& path) { return LinkStatusOf(path).has_value(); }

bool IsFolder(const std::string& path) {
  const auto status = StatusOf(path);
  return status && status->kind == FileKind::Folder;
}

}  // namespace selvane
