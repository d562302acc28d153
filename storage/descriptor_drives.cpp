#include "storage/descriptor_drives.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/drive_registry.h"

namespace selvane {
namespace {

struct Grant {
  FileHandle handle;
  uint64_t diskSequence = 0;
};

struct Grants {
  std::mutex lock;
  std::map<std::string, Grant, std::less<>> byName;
};

Grants& AllGrants() {
  static Grants grants;
  return grants;
}

uint64_t CurrentSequence(const std::string& diskName) {
  return ReadSysfsNumber(DiskSysfsFolder(diskName) + "/diskseq").value_or(0);
}

bool IsReadOnly(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

}  // namespace

ResultCode OpenDiskDeviceFromFd(FileHandle descriptor, DiskDevice& out) {
  out = DiskDevice{};
  if (!descriptor.IsOpen()) return kInvalidHandle;
  if (!IsReadOnly(descriptor.fd())) return kAccessDenied;
  const off_t end = ::lseek(descriptor.fd(), 0, SEEK_END);
  if (end < 0) return LastResult();
  ::lseek(descriptor.fd(), 0, SEEK_SET);
  uint32_t sectorSize = 512;
  if (descriptor.IsBlockDevice()) {
    int size = 0;
    if (::ioctl(descriptor.fd(), BLKSSZGET, &size) != 0) return LastResult();
    if (size <= 0) return kInvalidFunction;
    sectorSize = static_cast<uint32_t>(size);
  }
  out.totalSectors = static_cast<uint64_t>(end) / sectorSize;
  out.handle = std::move(descriptor);
  return kSuccess;
}

ResultCode GrantDriveDescriptor(const std::string& diskName, FileHandle descriptor) {
  if (!descriptor.IsOpen()) return kInvalidHandle;
  if (!IsReadOnly(descriptor.fd())) return kAccessDenied;
  Grants& grants = AllGrants();
  std::lock_guard guard(grants.lock);
  grants.byName[diskName] = Grant{std::move(descriptor), CurrentSequence(diskName)};
  return kSuccess;
}

void RevokeDriveDescriptor(const std::string& diskName) {
  Grants& grants = AllGrants();
  std::lock_guard guard(grants.lock);
  grants.byName.erase(diskName);
}

bool HasGrantedDescriptor(const std::string& diskName) {
  Grants& grants = AllGrants();
  std::lock_guard guard(grants.lock);
  return grants.byName.count(diskName) != 0;
}

FileHandle DuplicateGrantedDescriptor(const std::string& diskName) {
  Grants& grants = AllGrants();
  std::lock_guard guard(grants.lock);
  auto it = grants.byName.find(diskName);
  if (it == grants.byName.end()) return {};
  if (it->second.diskSequence != CurrentSequence(diskName)) {
    grants.byName.erase(it);  // another medium: the old descriptor reads nothing of it
    return {};
  }
  const int fd = ::fcntl(it->second.handle.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {};
  return FileHandle(fd, it->second.handle.path());
}

}  // namespace selvane
