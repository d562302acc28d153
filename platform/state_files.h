// Files the program keeps for itself (the scan history, scan folders, resume
// state): replaced in one step, flushed before anything relies on them,
// private to the user, and locked between processes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result_codes.h"

namespace selvane {

// Replaces the file at `path` in one step: the bytes go to "<path>.tmp", are
// flushed, and the copy is renamed over `path`; the folder is flushed after.
// On failure the previous file stays as it was and the copy is removed.
ResultCode ReplaceFile(const std::string& path, std::span<const uint8_t> bytes);

// Flushes the entries of a folder (a rename or a new file in it) to the medium.
void SyncFolder(const std::string& folder);
// Flushes every regular file directly inside `folder`.
void SyncFilesIn(const std::string& folder);

// Creates one folder that only this user may enter; kAlreadyExists when
// something is at `path` already.
ResultCode CreatePrivateFolder(const std::string& path);

// kSuccess when a file can be created in `folder` (one is made and removed),
// else the reason it cannot.
ResultCode CheckWritableFolder(const std::string& folder);

// An advisory lock on a file, held while the object lives. Locks of two open
// files conflict even within one process, so a process sees its own lock too.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { Release(); }

  // Opens (creating it, private to the user) the file at `path` and takes the
  // exclusive lock: waiting for it when `wait`, else kBusy while another holds it.
  ResultCode Acquire(const std::string& path, bool wait);
  bool IsHeld() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

// True when some open file holds a lock on the file at `path` (false when
// there is no such file).
bool IsFileLocked(const std::string& path);

}  // namespace selvane
