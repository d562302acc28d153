// Drives the desktop user may not open: the disk service is asked for a
// read-only descriptor of each (polkit asks for the password), which is then
// granted to the drive, so the next refresh of the disk list reads it like any
// other drive. What stays unreadable is told in plain words, with the command
// line under sudo as the way out.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/sources/udisks_block_access.h"
#include "storage/disk_enumerator.h"

namespace selvane::app {

// Asks for a read-only descriptor of a device node ("/dev/sdb").
using DescriptorRequest = std::function<BlockAccessResult(const QString& devicePath)>;

// The external drives among those an enumeration could not open, by name.
std::vector<std::string> UnreadableExternalDrives(const std::vector<UnreadableDrive>& unreadable);

// The source page's notice about those drives ("MSG0527"); empty when there are none.
QString DriveAccessNotice(const std::vector<std::string>& diskNames);

// Asks for a descriptor of each drive and grants what it gets to the drive.
// The reasons for the drives that stay unreadable, one paragraph each; empty
// when every drive can be read now. Without a request the disk service on the
// system bus is asked, the caller's events running while the user answers.
QString RequestDriveAccess(const std::vector<std::string>& diskNames, const DescriptorRequest& request = {});

}  // namespace selvane::app
