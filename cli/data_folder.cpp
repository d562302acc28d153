#include "cli/data_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/result_codes.h"
#include "platform/user_folders.h"
#include "recovery/output_files.h"

namespace selvane::cli {

bool DataFolderUsable(const std::string& command) {
  const std::string folder = ScanLogRoot();
  std::string reason;
  if (const ResultCode rc = CreateFolders(folder); rc != kSuccess) {
    reason = PlatformMessage(rc);
    // The first part of the path that is in the way.
    for (std::string part = folder; part.size() > 1; part = part.substr(0, part.rfind('/'))) {
      struct stat st {};
      if (::stat(part.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) reason += ": " + part + " is a file";
        break;
      }
    }
  } else {
    std::string probe = folder + "/.write-test-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    reason = PlatformMessage(LastResult(true));
  }
  std::fprintf(stderr,
               "%s: the data folder %s cannot be used: %s. The scans are kept there; make it writable, or set "
               "SELVANE_DATA_DIR to a folder you can write.\n",
               command.c_str(), folder.c_str(), reason.c_str());
  return false;
}

}  // namespace selvane::cli
