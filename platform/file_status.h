// What a path names, as the operating system reports it: kind, size, change
// time, and the device numbers of a device node. Callers outside platform/
// ask here instead of calling stat themselves.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_handle.h"
#include "platform/result_codes.h"

namespace selvane {

enum class FileKind { Regular, Folder, BlockDevice, CharacterDevice, Pipe, Socket, SymbolicLink, Other };

// A device's major and minor numbers ("8:17" is sdb1).
struct DeviceNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  auto operator<=>(const DeviceNumbers&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;               // bytes (0 for a device node: FileHandle::Size gives its length)
  int64_t modifiedSeconds = 0;     // last change of the data, Unix time
  uint32_t modifiedNanoseconds = 0;
  DeviceNumbers device;            // of a block or character device node; 0:0 otherwise
};

// Status of what `path` names, links followed; nothing when it does not exist
// or cannot be reached.
std::optional<FileStatus> StatusOf(const std::string& path);
// The same without following a link in the last component.
std::optional<FileStatus> LinkStatusOf(const std::string& path);
// Status of an open file.
std::optional<FileStatus> StatusOf(const FileHandle& handle);

// A point in time as Unix counts it.
struct UnixTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};
// Sets the access and modification times of what `path` names (a link
// itself, not what it points to); a time not given stays as it is.
ResultCode SetPathTimes(const std::string& path, std::optional<UnixTime> access, std::optional<UnixTime> modified);

// True when anything is at path, a dangling link included.
bool PathExists(const std::string& path);
// True when path names a folder (links followed).
bool IsFolder(const std::string& path);

}  // namespace selvane
