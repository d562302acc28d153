/*
 * Keeps a process-wide table of read-only descriptors granted per drive name, guarded by one
 * mutex. Each grant is stamped with the drive's diskseq when granted. Duplicates are handed out
 * only while that number is unchanged, so a medium swapped in under the same name drops its grant
 * on the next lookup.
 */
#include "storage/descriptor_drives.h"

#include <map>
#include <mutex>

#include "platform/block_device.h"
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
  // A missing or unreadable diskseq gives 0, so such a drive's grant keeps matching as long as the
  // number stays unreadable.
  return ReadSysfsNumber(DiskSysfsFolder(diskName) + "/diskseq").value_or(0);
}

}  // namespace

ResultCode OpenDiskDeviceFromFd(FileHandle descriptor, DiskDevice& out) {
  out = DiskDevice{};
  if (!descriptor.IsOpen()) return kInvalidHandle;
  if (!IsOpenReadOnly(descriptor)) return kAccessDenied;
  uint64_t end = 0;
  if (ResultCode rc = descriptor.SeekToEnd(&end); rc != kSuccess) return rc;
  // Seeking to the end only measured the size; reads start again at offset 0.
  descriptor.Seek(0);
  uint32_t sectorSize = 512;
  if (descriptor.IsBlockDevice()) {
    if (ResultCode rc = BlockDeviceSectorSize(descriptor, sectorSize); rc != kSuccess) return rc;
  }
  // Bytes past the last whole sector are dropped: a 1,000,000-byte file gives 1953 sectors.
  out.totalSectors = end / sectorSize;
  out.handle = std::move(descriptor);
  return kSuccess;
}

ResultCode GrantDriveDescriptor(const std::string& diskName, FileHandle descriptor) {
  if (!descriptor.IsOpen()) return kInvalidHandle;
  if (!IsOpenReadOnly(descriptor)) return kAccessDenied;
  Grants& grants = AllGrants();
  std::lock_guard guard(grants.lock);
  // A second grant for the same name replaces the first one and its stamp.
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
  return it->second.handle.Duplicate();
}

}  // namespace selvane
