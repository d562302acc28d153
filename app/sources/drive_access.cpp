#include "app/sources/drive_access.h"

#include <QEventLoop>
#include <QStringList>
#include <optional>

#include "platform/drive_registry.h"
#include "platform/user_folders.h"
#include "storage/descriptor_drives.h"
#include "ui/language_manager.h"

namespace selvane::app {
namespace {

QString NodeOf(const std::string& diskName) { return QString::fromStdString(DevRoot() + "/" + diskName); }

using ui::Message;

// The disk service on the system bus, waited for without blocking the caller's
// events: the window keeps painting while polkit asks for the password.
BlockAccessResult AskSystemDiskService(const QString& devicePath) {
  std::optional<BlockAccessResult> answer;
  QEventLoop loop;
  OpenDeviceForBackupAsync(devicePath, [&](BlockAccessResult result) {
    answer = std::move(result);
    loop.quit();
  });
  if (!answer) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return std::move(*answer);
}

}  // namespace

std::vector<std::string> UnreadableExternalDrives(const std::vector<UnreadableDrive>& unreadable) {
  std::vector<std::string> names;
  for (const UnreadableDrive& drive : unreadable)
    if (SysfsIsExternal(drive.name)) names.push_back(drive.name);
  return names;
}

QString DriveAccessNotice(const std::vector<std::string>& diskNames) {
  if (diskNames.empty()) return {};
  QStringList nodes;
  for (const std::string& name : diskNames) nodes << NodeOf(name);
  return Message("MSG0527", {nodes.join(QStringLiteral(", "))});
}

QString RequestDriveAccess(const std::vector<std::string>& diskNames, const DescriptorRequest& request) {
  QStringList problems;
  for (const std::string& name : diskNames) {
    const QString node = NodeOf(name);
    BlockAccessResult result = request ? request(node) : AskSystemDiskService(node);
    if (!result.granted()) {
      problems << result.reason;
      continue;
    }
    // Only a descriptor that cannot write is kept (the grant checks it again).
    if (GrantDriveDescriptor(name, std::move(result.descriptor)) != kSuccess) problems << Message("MSG0525", {node});
  }
  return problems.join(QStringLiteral("\n\n"));
}

}  // namespace selvane::app
