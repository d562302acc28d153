/*
 * Checks before a scan that the scan log folder exists, creating it when missing, and that it can
 * be written. On failure it prints the reason and what to do on stderr and returns false.
 */
#include "cli/data_folder.h"

#include <cstdio>

#include "platform/file_status.h"
#include "platform/output_files.h"
#include "platform/result_codes.h"
#include "platform/state_files.h"
#include "platform/user_folders.h"

namespace selvane::cli {

bool DataFolderUsable(const std::string& command) {
  const std::string folder = ScanLogRoot();
  std::string reason;
  if (const ResultCode rc = CreateFolders(folder); rc != kSuccess) {
    reason = PlatformMessage(rc);
    // The first part of the path that is in the way.
    for (std::string part = folder; part.size() > 1; part = part.substr(0, part.rfind('/'))) {
      if (const auto status = StatusOf(part)) {
        if (status->kind != FileKind::Folder) reason += ": " + part + " is a file";
        break;
      }
    }
  } else {
    const ResultCode writable = CheckWritableFolder(folder);
    if (writable == kSuccess) return true;
    reason = PlatformMessage(writable);
  }
  std::fprintf(stderr,
               "%s: the data folder %s cannot be used: %s. The scans are kept there; make it writable, or set "
               "SELVANE_DATA_DIR to a folder you can write.\n",
               command.c_str(), folder.c_str(), reason.c_str());
  return false;
}

}  // namespace selvane::cli
