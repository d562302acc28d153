/*
 * Finds other processes that hold a wanted file or block device open by walking /proc. For each
 * numeric entry it lists the fd folder, stats each descriptor through its link and tests it with
 * Wanted. A holder records whether any matching descriptor is open for writing and its comm name.
 * When the process also holds the FUSE device, the holder also gets the mount points it serves,
 * taken from the mount table and its command line.
 */
#include "platform/source_holders.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/mounts.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;

struct Wanted {
  std::vector<std::pair<dev_t, ino_t>> files;
  std::vector<dev_t> devices;

  // Block nodes compare by the device they stand for, so any node path for that device matches;
  // everything else compares by device and inode.
  bool Matches(const struct stat& st) const {
    if (S_ISBLK(st.st_mode)) {
      for (dev_t device : devices)
        if (st.st_rdev == device) return true;
      return false;
    }
    for (const auto& [dev, ino] : files)
      if (st.st_dev == dev && st.st_ino == ino) return true;
    return false;
  }
};

bool IsFuseDevice(const struct stat& st) { return S_ISCHR(st.st_mode) && major(st.st_rdev) == 10 && minor(st.st_rdev) == 229; }

// Whether the descriptor was opened for writing, from /proc/PID/fdinfo/FD.
bool OpenForWriting(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  std::string key;
  while (in >> key) {
    if (key != "flags:") continue;
    std::string octal;
    in >> octal;
    const long flags = std::strtol(octal.c_str(), nullptr, 8);
    // Only the access mode bits count: octal flags 0100002 give O_RDWR, so writing. An unreadable
    // fdinfo, or one with no flags line, gives false.
    return (flags & O_ACCMODE) != O_RDONLY;
  }
  return false;
}

std::vector<std::string> CommandLine(const std::string& procFolder) {
  // cmdline holds NUL-terminated words; splitting on NUL gives one entry per word, with no empty
  // word after the last.
  std::ifstream in(procFolder + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

// FUSE mounts named on the server's command line (relative to its working
// folder); every FUSE mount when none is.
std::vector<std::string> ServedMountPoints(const std::string& procFolder) {
  std::vector<std::string> fuseMounts;
  for (const MountEntry& mount : ReadMounts())
    if (mount.fsType == "fuse" || mount.fsType.rfind("fuse.", 0) == 0 || mount.fsType == "fuseblk")
      fuseMounts.push_back(mount.mountPoint);
  std::error_code ec;
  const fs::path cwd = fs::read_symlink(procFolder + "/cwd", ec);
  std::vector<std::string> named;
  for (const std::string& word : CommandLine(procFolder)) {
    if (word.empty() || word[0] == '-') continue;
    // Relative words resolve against the server's working folder; when that link cannot be read,
    // they are used as they stand.
    const fs::path path = fs::path(word).is_absolute() || cwd.empty() ? fs::path(word) : cwd / word;
    // A word matches only when its canonical form equals the mount point text exactly; a word that
    // fails to resolve matches nothing.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    for (const std::string& mountPoint : fuseMounts)
      if (!ec && canonical == fs::path(mountPoint)) named.push_back(mountPoint);
  }
  return named.empty() ? fuseMounts : named;
}

}  // namespace

std::vector<SourceHolder> FindSourceHolders(const std::vector<std::string>& files,
                                           const std::vector<DeviceNumbers>& devices) {
  Wanted wanted;
  for (const DeviceNumbers& device : devices) wanted.devices.push_back(::makedev(device.major, device.minor));
  for (const std::string& file : files) {
    struct stat st {};
    // Files that cannot be stat'ed are skipped; a block device path adds its device, any other
    // file its device and inode.
    if (::stat(file.c_str(), &st) != 0) continue;
    if (S_ISBLK(st.st_mode))
      wanted.devices.push_back(st.st_rdev);
    else
      wanted.files.emplace_back(st.st_dev, st.st_ino);
  }
  std::vector<SourceHolder> holders;
  if (wanted.files.empty() && wanted.devices.empty()) return holders;

  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return holders;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips non-numeric entries such as "self", and this process itself.
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    DIR* fds = ::opendir((folder + "/fd").c_str());
    if (!fds) continue;  // gone, or another user's
    SourceHolder holder;
    bool holds = false, fuseServer = false;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the fd link to the opened object, giving that object's own device and inode.
      if (::stat((folder + "/fd/" + fd->d_name).c_str(), &st) != 0) continue;
      // Checked before matching, since the FUSE device itself is not wanted; mount points are
      // looked up only if the process also holds a source.
      if (IsFuseDevice(st)) fuseServer = true;
      if (!wanted.Matches(st)) continue;
      holds = true;
      // One writable matching descriptor marks the whole holder as writing.
      if (OpenForWriting(folder + "/fdinfo/" + fd->d_name)) holder.writing = true;
    }
    ::closedir(fds);
    if (!holds) continue;
    holder.pid = static_cast<int64_t>(pid);
    std::ifstream comm(folder + "/comm");
    std::getline(comm, holder.command);
    if (fuseServer) holder.fuseMountPoints = ServedMountPoints(folder);
    holders.push_back(std::move(holder));
  }
  ::closedir(proc);
  return holders;
}

}  // namespace selvane
