// The commands against a real block device: a disk image attached as a loop
// device with its partitions. Needs root and losetup; skips itself elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/device_monitor.h"
#include "support/disk_builder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace selvane {
namespace {

using test::RunShell;
using test::TempDir;

// Only the exit status of the shell's `command -v` is used, so anything the shell can run under
// that name counts as present.
bool HaveTool(const std::string& name) { return RunShell("command -v " + name + " >/dev/null 2>&1").exitCode == 0; }

// A loop device with partitions, detached (and its mount undone) in every case.
class LoopDisk {
 public:
  // Undoes things in reverse order: unmount, then remove the device nodes Attach made, then detach
  // the loop device. Each step runs only when its field was set, so a half-finished Attach or an
  // early failed assertion still cleans up what exists. Errors here are discarded.
  ~LoopDisk() {
    if (!mountPoint.empty()) RunShell("umount '" + mountPoint + "' 2>/dev/null");
    for (const auto& node : madeNodes) ::unlink(node.c_str());
    if (!device.empty()) RunShell("losetup -d " + device + " 2>/dev/null");
  }

  // Attaches `image`; on failure says why in `why`.
  bool Attach(const std::string& image, std::string& why) {
    // -f takes the first free loop device, --show prints its path (for example "/dev/loop3" and a
    // newline), and -P asks the kernel to read the partition table.
    auto attached = RunShell("losetup -f --show -P '" + image + "' 2>/dev/null");
    if (attached.exitCode != 0 || attached.out.empty()) {
      why = "losetup cannot attach a loop device here";
      return false;
    }
    // Only the first output line is the device. `name` is its last path part, for example "loop3",
    // which names the sysfs folder and the partitions such as loop3p1.
    device = attached.out.substr(0, attached.out.find('\n'));
    name = fs::path(device).filename().string();
    // Without udev the kernel may not have read the table yet.
    if (!fs::exists("/sys/block/" + name + "/" + name + "p1")) RunShell("partx -a " + device + " 2>/dev/null");
    // Exactly partitions 1 to 3 are required, the three entries the test writes into its MBR; any
    // one missing makes Attach fail.
    for (int p = 1; p <= 3; ++p) {
      const std::string part = name + "p" + std::to_string(p);
      if (!fs::exists("/sys/block/" + name + "/" + part)) {
        why = "the kernel shows no partitions of " + device;
        return false;
      }
      // With no /dev node, the sysfs "dev" file gives "major:minor" text and a block node is made
      // from it. Only nodes made here are recorded, so the destructor unlinks nothing it did not
      // create.
      if (!fs::exists("/dev/" + part)) {
        std::ifstream in("/sys/block/" + name + "/" + part + "/dev");
        unsigned major = 0, minor = 0;
        char colon = 0;
        in >> major >> colon >> minor;
        if (::mknod(("/dev/" + part).c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
          why = "cannot make the node /dev/" + part;
          return false;
        }
        madeNodes.push_back("/dev/" + part);
      }
    }
    return true;
  }

  std::string device, name, mountPoint;
  std::vector<std::string> madeNodes;
};

// Splits on line breaks, keeping a last line that has none; empty text gives no lines.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A text lookup in one JSON line, not a parser. A missing key gives "<missing>", a quoted value is
// cut at the next quote, and any other value runs to the next comma or brace, so JSON null comes
// back as the text "null".
std::string Field(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  size_t at = line.find(marker);
  if (at == std::string::npos) return "<missing>";
  at += marker.size();
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

TEST(LoopDevice, DisksAndImagesOfARealBlockDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  if (!HaveTool("losetup") || !HaveTool("partx")) GTEST_SKIP() << "losetup and partx are not installed";

  // 64 MiB: FAT32 at 2,048, a gap of 18,432 sectors, NTFS, a Linux volume, and
  // 36,864 sectors of free space at the end.
  TempDir dir;
  // 131072 sectors of 512 bytes is 64 MiB. FAT32 ends at 2048+20480=22528, leaving
  // 40960-22528=18432 sectors before NTFS. The Linux volume ends at 61440+32768=94208, leaving
  // 131072-94208=36864 sectors free.
  test::DiskImageBuilder disk(dir / "disk.img", 131072);
  disk.WriteMbr({{0x0C, 2048, 20480}, {0x07, 40960, 20480}, {0x83, 61440, 32768}});
  disk.WriteAtSector(2048, test::FatVolumeHead(32, 20480, "LOOPFAT"));
  disk.WriteAtSector(40960, test::NtfsVolumeHead(20480, u"LOOPNTFS"));

  DeviceMonitor monitor;
  LoopDisk loop;
  std::string why;
  if (!loop.Attach(disk.path(), why)) GTEST_SKIP() << why;

  // True only when mkfs.ext4 exists and succeeded; the expected row for p3 then asks for an ext4
  // file system and label, and otherwise for empty ones. Lazy initialisation is turned off so
  // formatting writes its tables at once.
  const bool ext4 =
      HaveTool("mkfs.ext4") && RunShell("mkfs.ext4 -q -F -L LOOPEXT -E lazy_itable_init=0,lazy_journal_init=0 /dev/" +
                                        loop.name + "p3 >/dev/null 2>&1")
                                       .exitCode == 0;

  auto listed = test::RunSelvane({"disks", "--all", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // Only this disk's rows are kept, in disk order: three volumes and the two unallocated gaps
  // between and after them.
  auto rows = LinesWith(listed.out, "\"disk\":\"" + loop.name + "\"");
  ASSERT_EQ(rows.size(), 5u) << listed.out;
  struct Expected {
    const char* kind;
    const char* first;
    const char* count;
    const char* fileSystem;
    const char* label;
    const char* partition;
  };
  const Expected expected[] = {
      {"volume", "2048", "20480", "FAT32", "LOOPFAT", "p1"},
      {"unallocated", "22528", "18432", "", "", ""},
      {"volume", "40960", "20480", "NTFS", "LOOPNTFS", "p2"},
      {"volume", "61440", "32768", ext4 ? "ext4" : "", ext4 ? "LOOPEXT" : "", "p3"},
      {"unallocated", "94208", "36864", "", "", ""},
  };
  // Other disks are listed first, so the numbers only have to count up by one from this disk's
  // first row.
  const long firstNumber = std::stol(Field(rows[0], "number"));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(std::stol(Field(rows[i], "number")), firstNumber + static_cast<long>(i));
    EXPECT_EQ(Field(rows[i], "kind"), expected[i].kind);
    EXPECT_EQ(Field(rows[i], "first_sector"), expected[i].first);
    EXPECT_EQ(Field(rows[i], "sector_count"), expected[i].count);
    EXPECT_EQ(Field(rows[i], "file_system"), expected[i].fileSystem);
    EXPECT_EQ(Field(rows[i], "label"), expected[i].label);
    // Partition rows name the loop device with its suffix, for example "/dev/loop3p1"; unallocated
    // rows name none.
    EXPECT_EQ(Field(rows[i], "device"), *expected[i].partition ? loop.device + expected[i].partition : "");
    if (std::string(expected[i].kind) == "volume") {
      // Nothing is mounted yet: how much is used is not known.
      EXPECT_EQ(Field(rows[i], "used_bytes"), "null");
      EXPECT_EQ(Field(rows[i], "free_bytes"), "null");
    }
  }

  auto whole = test::RunSelvane({"image", loop.device, dir / "whole.img"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(test::Sha256OfFile(dir / "whole.img"), test::Sha256OfFile(disk.path()));

  auto part = test::RunSelvane({"image", loop.device + "p1", dir / "p1.img"});
  ASSERT_EQ(part.exitCode, 0) << part.err;
  // dd reads the same 20480 sectors from sector 2048 of the backing file. The first 64 characters
  // of sha256sum's output are the hex digest.
  auto range = RunShell("dd if='" + disk.path() + "' bs=512 skip=2048 count=20480 2>/dev/null | sha256sum");
  EXPECT_EQ(test::Sha256OfFile(dir / "p1.img"), range.out.substr(0, 64));

  // Imaging the device onto its own backing file is refused with exit code 2, even with --force.
  auto ontoSource = test::RunSelvane({"image", loop.device, disk.path(), "--force"});
  EXPECT_EQ(ontoSource.exitCode, 2) << ontoSource.err;

  // Mounted: sizes from the file system, and no image onto it without --force.
  const std::string mountPoint = dir / "mnt";
  fs::create_directory(mountPoint);
  if (ext4 && RunShell("mount /dev/" + loop.name + "p3 '" + mountPoint + "' 2>/dev/null").exitCode == 0) {
    // Recorded on `loop` so that the destructor unmounts even when a later assertion ends the
    // test.
    loop.mountPoint = mountPoint;
    auto mounted = LinesWith(test::RunSelvane({"disks", "--all", "--json"}).out, loop.device + "p3");
    ASSERT_EQ(mounted.size(), 1u);
    EXPECT_EQ(Field(mounted[0], "mount_point"), mountPoint);
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mountPoint.c_str(), &st), 0);
    // The total size is f_blocks times f_frsize, computed in 64 bits.
    EXPECT_EQ(Field(mounted[0], "total_bytes"), std::to_string(uint64_t{st.f_blocks} * st.f_frsize));
    const uint64_t free = std::stoull(Field(mounted[0], "free_bytes"));
    EXPECT_GT(free, 0u);
    EXPECT_LE(free, uint64_t{st.f_blocks} * st.f_frsize);

    auto refused = test::RunSelvane({"image", loop.device + "p1", mountPoint + "/p1.img"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(mountPoint + "/p1.img"));
  } else {
    std::printf("note: the mounted case was not checked (no mkfs.ext4 or no mount here)\n");
  }

  // A FUSE mount of a partition, whose table entry names no device, guards the
  // drive all the same: its driver holds the partition open.
  const std::string fuseMount = dir / "fuse";
  fs::create_directory(fuseMount);
  if (HaveTool("fusefat") && ::access("/dev/fuse", R_OK | W_OK) == 0 &&
      RunShell("fusefat -o rw+ /dev/" + loop.name + "p1 '" + fuseMount + "' >/dev/null 2>&1").exitCode == 0) {
    // The unmount comes straight after the command and before the checks, because the destructor
    // undoes only `mountPoint`, not this FUSE mount.
    auto refused = test::RunSelvane({"image", loop.device + "p2", fuseMount + "/p2.img"});
    RunShell("umount '" + fuseMount + "'");
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("fusefat"), std::string::npos) << refused.err;
  } else {
    std::printf("note: the FUSE case was not checked (no fusefat, or FUSE cannot mount here)\n");
  }

  // The partitions' arrival, when this system delivers device events at all.
  if (monitor.IsActive()) {
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i)
      for (const auto& event : monitor.Poll(100))
        if (event.change == DeviceChange::Added && event.name == loop.name + "p1" && !event.isDisk) seen = true;
    if (!seen) std::printf("note: no device events reach this system (no uevents in this namespace)\n");
  }
}

// An inactive monitor must have error text and fd -1; an active one must have no error and an fd
// of 0 or more.
TEST(DeviceMonitor, StartsOrSaysWhyAndPollsWithoutEvents) {
  DeviceMonitor monitor;
  if (!monitor.IsActive()) {
    EXPECT_FALSE(monitor.error().empty());
    EXPECT_EQ(monitor.fd(), -1);
  } else {
    EXPECT_TRUE(monitor.error().empty());
    EXPECT_GE(monitor.fd(), 0);
  }
  // Nothing is plugged in during the test; whatever the system did before
  // must not block or crash the poll.
  for (const auto& event : monitor.Poll(0)) EXPECT_FALSE(event.name.empty());
}

}  // namespace
}  // namespace selvane
