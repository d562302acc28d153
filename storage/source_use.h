// How a source is in use elsewhere, so that nothing is written onto it.
#pragma once

#include <string>
#include <vector>

#include "storage/source.h"

namespace selvane {

// How a source is in use elsewhere: every mount of it (the device, its
// partitions, loop devices backed by an image, FUSE mounts that name it or
// whose driver holds it open) and the other processes writing to it.
struct SourceUse {
  std::vector<std::string> mountPoints;
  std::vector<std::string> writers;  // "qemu-nbd (process 4711)"
};
SourceUse SourceUseOf(const ResolvedSource& source);

}  // namespace selvane
