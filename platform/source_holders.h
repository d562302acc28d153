// Other processes that hold a source open. A FUSE driver serving a file
// system from an image or a device shows it nowhere in the mount table's
// source field (fusefat, fuse2fs under some names); its process holding the
// source open, and the mount point on its command line, tell where it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_status.h"

namespace selvane {

struct SourceHolder {
  int64_t pid = 0;
  std::string command;  // the process's name, as ps shows it
  bool writing = false;  // holds the source open for writing
  // Mount points of the FUSE file systems this process serves (it holds
  // /dev/fuse open): those named on its command line, or every FUSE mount
  // when none is named there.
  std::vector<std::string> fuseMountPoints;
};

// Processes other than this one with an open descriptor on one of `files`
// (compared by device and inode) or on one of the block devices `devices`.
// Processes whose descriptors cannot be read (another user's, without root)
// are not seen.
std::vector<SourceHolder> FindSourceHolders(const std::vector<std::string>& files,
                                           const std::vector<DeviceNumbers>& devices);

}  // namespace selvane
