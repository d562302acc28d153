// Drives read through a descriptor the program was handed rather than one it
// opened itself. A desktop user may not open /dev/sdb; the system's disk
// service can hand over a read-only descriptor instead (app/sources asks it),
// and once that descriptor is granted for a drive, OpenDriveHandle reads the
// drive through it, so every engine scans it like any other drive.
#pragma once

#include <string>

#include "platform/file_handle.h"
#include "platform/result_codes.h"
#include "storage/disk_device.h"

namespace selvane {

// Makes a device of an open descriptor, which `out` then owns. The descriptor
// must be open for reading only (5 otherwise: a source is never writable). Its
// size comes from seeking to its end; the sector size from the kernel for a
// block device, 512 for anything else.
ResultCode OpenDiskDeviceFromFd(FileHandle descriptor, DiskDevice& out);

// From now on drive `diskName` ("sdb") opens through this descriptor, as long
// as the drive keeps the attachment it has now (its sysfs "diskseq"): another
// medium under the same name is not read through an old descriptor.
ResultCode GrantDriveDescriptor(const std::string& diskName, FileHandle descriptor);
void RevokeDriveDescriptor(const std::string& diskName);
bool HasGrantedDescriptor(const std::string& diskName);

// A new descriptor of the one granted for the drive (the caller owns it);
// closed when there is none or the drive's attachment changed.
FileHandle DuplicateGrantedDescriptor(const std::string& diskName);

}  // namespace selvane
