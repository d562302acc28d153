// Reading through a descriptor the program was handed: an image descriptor
// byte for byte, refusal of a writable one, and a drive of a fake sysfs tree
// whose node is gone, read through the descriptor granted for it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

#include "storage/descriptor_drives.h"
#include "support/test_support.h"

namespace selvane {
namespace {

FileHandle OpenFd(const std::string& path, int flags) { return FileHandle(::open(path.c_str(), flags | O_CLOEXEC), path); }

// Reads the whole device in 64-sector steps and compares it with the file.
void ExpectSameBytes(const DiskDevice& device, uint32_t sectorSize, const std::string& file) {
  const std::vector<uint8_t> expected = test::ReadFile(file);
  ASSERT_EQ(device.totalSectors * sectorSize, expected.size());
  std::vector<uint8_t> read(expected.size());
  for (uint64_t sector = 0; sector < device.totalSectors; sector += 64) {
    const auto count = static_cast<int32_t>(std::min<uint64_t>(64, device.totalSectors - sector));
    uint32_t sectorsRead = 0;
    ASSERT_EQ(ReadSectors(count, device, read.data() + sector * sectorSize, sector, sectorSize, sectorsRead), kSuccess);
  }
  EXPECT_TRUE(read == expected);
}

TEST(DescriptorDevice, ReadsAnImageDescriptorByteForByteAndRefusesAWritableOne) {
  const std::string image = test::Fixture("fat32.img");
  ASSERT_FALSE(image.empty());
  DiskDevice device;
  ASSERT_EQ(OpenDiskDeviceFromFd(OpenFd(image, O_RDONLY), device), kSuccess);
  EXPECT_EQ(GetDriveSectorSize(device), 512u);
  ExpectSameBytes(device, 512, image);
  uint32_t sectorsRead = 0;
  std::vector<uint8_t> sector(512);
  EXPECT_EQ(ReadSectors(1, device, sector.data(), device.totalSectors, 512, sectorsRead), kInvalidParameter);

  test::TempDir dir;
  std::filesystem::copy_file(image, dir / "copy.img");
  DiskDevice writable;
  EXPECT_EQ(OpenDiskDeviceFromFd(OpenFd(dir / "copy.img", O_RDWR), writable), kAccessDenied);
  EXPECT_FALSE(writable.handle.IsOpen());
  EXPECT_EQ(GrantDriveDescriptor("sdq", OpenFd(dir / "copy.img", O_RDWR)), kAccessDenied);
  EXPECT_EQ(OpenDiskDeviceFromFd(FileHandle(), writable), kInvalidHandle);
}

TEST(DescriptorDevice, ADriveWithoutAReadableNodeOpensThroughItsGrantedDescriptor) {
  const std::string image = test::Fixture("disk-mbr.img");
  ASSERT_FALSE(image.empty());
  test::TempDir dir;
  test::FakeSysfs sysfs(dir.path() / "root");
  const uint64_t size512 = std::filesystem::file_size(image) / 512;
  sysfs.AddDisk("sdb", image, size512, 512, true, "usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0");
  sysfs.SetDiskAttribute("sdb", "diskseq", "4");
  const std::string node = sysfs.DevPath("sdb");

  ASSERT_EQ(GrantDriveDescriptor("sdb", OpenFd(node, O_RDONLY)), kSuccess);
  std::filesystem::remove(node);  // as for a user who may not open the node
  DiskDevice drive;
  ASSERT_EQ(OpenPhysicalDrive(0, drive), kSuccess);
  ExpectSameBytes(drive, 512, image);
  EXPECT_TRUE(IsExternalDrive(0));

  // Another medium under the same name is not read through the old descriptor.
  sysfs.SetDiskAttribute("sdb", "diskseq", "5");
  EXPECT_EQ(OpenPhysicalDrive(0, drive), kFileNotFound);
  EXPECT_FALSE(HasGrantedDescriptor("sdb"));
}

}  // namespace
}  // namespace selvane
