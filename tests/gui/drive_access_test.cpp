// Drives a desktop user may not open: they are named on the source page with a
// way to ask for access; a descriptor the disk service hands over makes the
// drive readable like any other; a refusal or a missing service is told in
// plain words with the command line under sudo as the way out.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "app/main_window.h"
#include "app/models/disk_list_model.h"
#include "app/sources/drive_access.h"
#include "platform/drive_registry.h"
#include "storage/descriptor_drives.h"
#include "storage/disk_enumerator.h"
#include "support/test_support.h"
#include "window_test_support.h"

namespace selvane::app {
namespace {

namespace fs = std::filesystem;

QByteArray LanguageFile(const char* name) {
  QFile file(QStringLiteral(SELVANE_SOURCE_DIR "/skin/Languages/") + name);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

class DriveAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixture = test::Fixture("fat16.img");
    ASSERT_FALSE(fixture.empty());
    image_ = (dir_.path() / "card.img").string();  // a copy this test may also open for writing
    fs::copy_file(fixture, image_);
    // A USB stick whose node this process cannot open (its target is gone),
    // and an internal disk in the same state, which is never offered.
    const fs::path vanished = dir_.path() / "vanished.img";
    test::WriteFile(vanished.string(), {0});
    sysfs_.AddDisk("sda", vanished.string(), 2048, 512, false, "ata1/host0");
    sysfs_.AddDisk("sdb", vanished.string(), fs::file_size(image_) / 512, 512, true, "usb1/1-1");
    fs::remove(vanished);
  }
  void TearDown() override { RevokeDriveDescriptor("sdb"); }

  std::vector<std::string> Unreadable() {
    DiskEnumerator enumerator;
    EnumerateDisks(enumerator);
    return UnreadableExternalDrives(enumerator.unreadable);
  }

  test::TempDir dir_;
  test::FakeSysfs sysfs_{dir_.path() / "root"};
  test::ScopedCatalogue catalogue_{{{"English", LanguageFile("English.ini")}, {"German", LanguageFile("German.ini")}}};
  std::string image_;
};

TEST_F(DriveAccess, OnlyExternalDrivesThatCannotBeOpenedAreOffered) {
  EXPECT_EQ(Unreadable(), std::vector<std::string>{"sdb"});
  const QString notice = DriveAccessNotice({"sdb"});
  EXPECT_TRUE(notice.contains(QString::fromStdString(sysfs_.DevPath("sdb")))) << notice.toStdString();
  EXPECT_TRUE(DriveAccessNotice({}).isEmpty());
}

TEST_F(DriveAccess, AGrantedDescriptorMakesTheDriveReadableAndARefusalSaysWhy) {
  const QString node = QString::fromStdString(sysfs_.DevPath("sdb"));
  struct Case {
    const char* what;
    std::function<BlockAccessResult()> answer;
    const char* reasonContains;  // nullptr: granted
  };
  auto refused = [](BlockAccessResult::Failure failure, QString reason) {
    return [=] {
      BlockAccessResult result;
      result.failure = failure;
      result.reason = reason;
      return result;
    };
  };
  const Case cases[] = {
      {"service missing", refused(BlockAccessResult::Failure::ServiceUnavailable, "no UDisks2 here; sudo selvane scan"),
       "sudo selvane scan"},
      {"user declined", refused(BlockAccessResult::Failure::NotAuthorized, "not granted"), "not granted"},
      {"writable descriptor",
       [&] {
         BlockAccessResult result;
         result.descriptor = FileHandle(::open(image_.c_str(), O_RDWR | O_CLOEXEC), image_);
         return result;
       },
       "read-only"},
      {"read-only descriptor",
       [&] {
         BlockAccessResult result;
         result.descriptor = FileHandle(::open(image_.c_str(), O_RDONLY | O_CLOEXEC), image_);
         return result;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString asked;
    const QString problem = RequestDriveAccess({"sdb"}, [&](const QString& devicePath) {
      asked = devicePath;
      return c.answer();
    });
    EXPECT_EQ(asked, node);
    if (c.reasonContains) {
      EXPECT_TRUE(problem.contains(QLatin1String(c.reasonContains))) << problem.toStdString();
      EXPECT_FALSE(HasGrantedDescriptor("sdb"));
      EXPECT_EQ(Unreadable(), std::vector<std::string>{"sdb"});
      continue;
    }
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_TRUE(Unreadable().empty());
    // The drive now reads the image's bytes through the descriptor.
    DiskDevice drive;
    ASSERT_EQ(OpenPhysicalDrive(1, drive), kSuccess);
    const std::vector<uint8_t> expected = test::ReadFile(image_);
    std::vector<uint8_t> read(4096);
    uint32_t sectorsRead = 0;
    ASSERT_EQ(ReadSectors(8, drive, read.data(), 0, 512, sectorsRead), kSuccess);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin()));
  }
}

TEST_F(DriveAccess, SourcePageNamesTheDriveAndExplainsAMissingDiskService) {
  // No disk service can answer: the system bus is a socket nobody listens on.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + QByteArray::fromStdString((dir_.path() / "no-bus").string()));
  qputenv("SELVANE_DATA_DIR", QByteArray::fromStdString((dir_.path() / "data").string()));
  CMainWnd window(false);
  window.show();
  window.ShowPage(CMainWnd::kSourcePage);
  QWidget* panel = window.Control("DriveAccessPanel");
  auto* text = window.Control<QLabel>("TxtDriveAccess");
  ASSERT_TRUE(panel && text);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(window.Control("TxtNoSources")->isVisible());
  EXPECT_TRUE(text->text().contains(QString::fromStdString(sysfs_.DevPath("sdb")))) << text->text().toStdString();

  QTest::mouseClick(window.Control<QPushButton>("BtnAllowAccess"), Qt::LeftButton);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(text->text().contains("UDisks2")) << text->text().toStdString();
  EXPECT_TRUE(text->text().contains("sudo selvane scan " + QString::fromStdString(sysfs_.DevPath("sdb"))));
  EXPECT_EQ(window.diskList().rowCount(), 0);

  // An image still works, and the notice stays until the drive can be read.
  ASSERT_TRUE(window.AddImageSource(QString::fromStdString(image_)));
  EXPECT_TRUE(panel->isVisible());
  qunsetenv("SELVANE_DATA_DIR");
  qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(SourcePage, WithoutAnySourceItSaysWhatToDo) {
  test::TempDir dir;
  test::FakeSysfs sysfs(dir.path() / "root");
  test::ScopedCatalogue catalogue{{{"English", LanguageFile("English.ini")}}};
  qputenv("SELVANE_DATA_DIR", QByteArray::fromStdString((dir.path() / "data").string()));
  CMainWnd window(false);
  window.show();
  window.ShowPage(CMainWnd::kSourcePage);
  auto* none = window.Control<QLabel>("TxtNoSources");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isVisible());
  EXPECT_FALSE(none->text().isEmpty());
  EXPECT_FALSE(window.Control("DriveAccessPanel")->isVisible());
  ASSERT_TRUE(window.AddImageSource(QString::fromStdString(test::Fixture("fat16.img"))));
  EXPECT_FALSE(none->isVisible());
  qunsetenv("SELVANE_DATA_DIR");
}

}  // namespace
}  // namespace selvane::app
