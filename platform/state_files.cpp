/*
 * Keeps the program's own files durable and exclusive. ReplaceFile writes a sibling copy, flushes
 * it and renames it over the target, then flushes the folder through SyncFolder so the rename
 * itself is flushed too. FileLock holds an flock on its own descriptor for as long as it lives.
 * IsFileLocked probes for another open file's lock without waiting.
 */
#include "platform/state_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_handle.h"

namespace selvane {

ResultCode ReplaceFile(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string temporary = path + ".tmp";
  FileHandle file;
  if (ResultCode rc = OpenFile(temporary, OpenMode::CreateAlways, file); rc != kSuccess) return rc;
  ResultCode rc = bytes.empty() ? kSuccess : WriteAll(file, bytes.data(), bytes.size());
  // The data is flushed before the rename, so the name never points at bytes still unwritten.
  if (rc == kSuccess) rc = file.Sync();
  file.Close();
  // The copy sits in the same folder as the target, so rename replaces the target in one step.
  if (rc == kSuccess && ::rename(temporary.c_str(), path.c_str()) != 0) rc = LastResult(true);
  if (rc != kSuccess) {
    ::unlink(temporary.c_str());
    return rc;
  }
  // A failure to flush the folder is not reported; the file is already in place by then.
  SyncFolder(std::filesystem::path(path).parent_path().string());
  return kSuccess;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void SyncFilesIn(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

ResultCode CreatePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return kSuccess;
  // Any existing entry, folder or not, gives kAlreadyExists; the umask can narrow the mode
  // further.
  return errno == EEXIST ? kAlreadyExists : LastResult(true);
}

ResultCode CheckWritableFolder(const std::string& folder) {
  std::string probe = folder + "/.write-test-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return LastResult(true);
  ::close(fd);
  ::unlink(probe.c_str());
  return kSuccess;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ResultCode FileLock::Acquire(const std::string& path, bool wait) {
  Release();
  // The lock file stays after Release; only closing the descriptor drops the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return LastResult(true);
  int result;
  // Retried while a signal interrupts the call.
  while ((result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    // EWOULDBLOCK can come only from the non-waiting form, and means another open file holds the
    // lock.
    const ResultCode rc = errno == EWOULDBLOCK ? kBusy : LastResult();
    ::close(fd);
    return rc;
  }
  fd_ = fd;
  return kSuccess;
}

void FileLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool IsFileLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock fails only against an exclusive one; when it succeeds, closing the descriptor
  // drops it again.
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

}  // namespace selvane
