// What a user names on the command line, resolved to what the engines open:
// an image file, a whole drive, or a partition of a drive.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_handle.h"
#include "platform/result_codes.h"

namespace selvane {

enum class SourceKind { Image, Drive, Partition };

struct ResolvedSource {
  SourceKind kind = SourceKind::Image;
  std::string path;          // as given
  std::string imagePath;     // the file opened as an image (Image only)
  int32_t driveNumber = -1;  // Drive and Partition
  std::string driveName;     // "sdb"
  uint64_t firstSector = 0;  // in drive sectors; 0 for a drive or an image
  uint64_t sectorCount = 0;  // in drive sectors (512-byte sectors for an image)
  uint32_t sectorSize = 512;
};

// Resolves a path: a regular file is an image; a block device known to the
// drive registry is a drive or a partition of one; another block device is read
// like an image. Errors: the file's open error (2, 5, …); a folder gives
// kDirectoryName, anything else that is neither a file nor a block device
// (a FIFO, a socket, a character device) kNotSupported, without blocking.
ResultCode ResolveSource(const std::string& path, ResolvedSource& out);

// kSuccess for an open regular file or block device, else the code
// ResolveSource gives for what it is.
ResultCode CheckReadableNode(const FileHandle& file);

// Reads `count` bytes from the start of the source's volume.
ResultCode ReadSourceHead(const ResolvedSource& source, uint8_t* buffer, size_t count);

}  // namespace selvane
