// Asking UDisks2 for a read-only descriptor of a drive. Where the service is
// missing the user is told so in plain words; where this machine can run the
// real service (root, udisks2, polkitd, udevd, loop devices), an unprivileged
// user reads a loop device byte for byte through the descriptor it hands over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/sources/drive_access.h"
#include "app/sources/udisks_block_access.h"
#include "platform/drive_registry.h"
#include "storage/descriptor_drives.h"
#include "support/test_support.h"

namespace selvane::app {
namespace {

namespace fs = std::filesystem;

// Paths of the system daemons the real-service test starts itself. kRuleFile is a polkit rule that
// the test writes and removes again.
constexpr const char* kUdisksd = "/usr/libexec/udisks2/udisksd";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
constexpr const char* kRuleFile = "/etc/polkit-1/rules.d/49-selvane-test-open-device.rules";

// A dbus-daemon with the system bus's policy on a socket of its own, so the
// services a test starts never meet the machine's own system bus.
class PrivateSystemBus {
 public:
  // Copies the system bus config and makes the listen socket a file in dir. It drops the pidfile
  // and user entries so the daemon runs as the caller without touching system files. The
  // includedir is made absolute because a relative one would be resolved against the temporary
  // folder.
  explicit PrivateSystemBus(const fs::path& dir) {
    std::ifstream in("/usr/share/dbus-1/system.conf");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    config = std::regex_replace(config, std::regex("<listen>[^<]*</listen>"),
                                "<listen>unix:path=" + (dir / "bus").string() + "</listen>");
    config = std::regex_replace(config, std::regex("<pidfile>[^<]*</pidfile>"), "");
    config = std::regex_replace(config, std::regex("<user>[^<]*</user>"), "");
    config = std::regex_replace(config, std::regex("<includedir>system.d</includedir>"),
                                "<includedir>/usr/share/dbus-1/system.d</includedir>");
    std::ofstream(dir / "bus.conf") << config;
    daemon_.setProgram("dbus-daemon");
    // --print-address=1 writes the bus address to stdout, and the first line is read here. If the
    // daemon does not start or print within 5 s, address_ stays empty and ok() is false.
    daemon_.setArguments({"--config-file=" + QString::fromStdString((dir / "bus.conf").string()), "--nofork",
                          "--print-address=1"});
    daemon_.start();
    if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  // The named connection is closed before the daemon is killed.
  ~PrivateSystemBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("selvane-test-bus"));
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool ok() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }
  // The connection name is fixed, so Qt hands back the existing connection on later calls and
  // every caller shares one connection.
  QDBusConnection Connect() const { return QDBusConnection::connectToBus(address_, QStringLiteral("selvane-test-bus")); }

 private:
  QProcess daemon_;
  QString address_;
};

bool Executable(const char* path) { return ::access(path, X_OK) == 0; }

TEST(UDisksBlockAccess, WithoutTheServiceTheUserLearnsWhyAndWhatToDoInstead) {
  // Not connected to any bus.
  const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("selvane-test-nowhere"));
  // This bus address points to a socket that does not exist. The reason must name UDisks2 and give
  // the sudo command with this very device path.
  BlockAccessResult result = OpenDeviceForBackup("/dev/sdb", nowhere, 2000);
  EXPECT_FALSE(result.granted());
  EXPECT_EQ(result.failure, BlockAccessResult::Failure::ServiceUnavailable);
  EXPECT_TRUE(result.reason.contains("UDisks2")) << result.reason.toStdString();
  EXPECT_TRUE(result.reason.contains("sudo selvane scan /dev/sdb")) << result.reason.toStdString();
  QDBusConnection::disconnectFromBus(QStringLiteral("selvane-test-nowhere"));

  // A bus on which nobody offers the service.
  if (!Executable("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  // The second part uses a real bus on which no process owns the UDisks2 name.
  test::TempDir dir;
  PrivateSystemBus bus(dir.path());
  ASSERT_TRUE(bus.ok());
  bool called = false;
  OpenDeviceForBackupAsync(
      "/dev/sdc",
      [&](BlockAccessResult answer) {
        called = true;
        EXPECT_EQ(answer.failure, BlockAccessResult::Failure::ServiceUnavailable);
        EXPECT_TRUE(answer.reason.contains("sudo selvane scan /dev/sdc"));
      },
      bus.Connect(), 5000);
  // Because this check comes right after the call, the callback must already have run when
  // OpenDeviceForBackupAsync returns.
  EXPECT_TRUE(called);
}

// What the unprivileged child process checks: the node cannot be opened, the
// service hands over a descriptor (or refuses it), and the bytes read through
// it are the image's.
TEST(UDisksAsUser, ReadsTheDeviceThroughTheDescriptor) {
  // The child test runs only when the parent sets these variables: the bus address, the loop
  // device, the image path and the expected outcome.
  const QByteArray address = qgetenv("SELVANE_UDISKS_TEST_BUS");
  if (address.isEmpty()) GTEST_SKIP() << "run by UDisksBlockAccess.RealServiceHandsAReadOnlyDescriptorToAUser";
  const QString device = QString::fromLocal8Bit(qgetenv("SELVANE_UDISKS_TEST_DEVICE"));
  const std::string image = qgetenv("SELVANE_UDISKS_TEST_IMAGE").toStdString();
  const bool expectGranted = qgetenv("SELVANE_UDISKS_TEST_EXPECT") == "granted";
  // The child must not be root, and the node must stay closed to it, so every byte it reads comes
  // through the handed-over descriptor.
  ASSERT_NE(::getuid(), 0u);
  EXPECT_LT(::open(device.toLocal8Bit().constData(), O_RDONLY), 0) << "the user must not open the node itself";

  const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("child-bus"));
  // The 60 s timeout leaves room for polkit to decide.
  BlockAccessResult result = OpenDeviceForBackup(device, bus, 60000);
  if (!expectGranted) {
    EXPECT_EQ(result.failure, BlockAccessResult::Failure::NotAuthorized) << result.reason.toStdString();
    EXPECT_TRUE(result.reason.contains("sudo selvane scan " + device)) << result.reason.toStdString();
    return;
  }
  ASSERT_TRUE(result.granted()) << result.reason.toStdString();
  DiskDevice drive;
  ASSERT_EQ(OpenDiskDeviceFromFd(std::move(result.descriptor), drive), kSuccess);
  const std::vector<uint8_t> expected = test::ReadFile(image);
  // The drive size in 512-byte sectors must equal the image size. The whole drive is then read in
  // one call and compared with the file.
  ASSERT_EQ(drive.totalSectors * 512, expected.size());
  std::vector<uint8_t> read(expected.size());
  uint32_t sectorsRead = 0;
  ASSERT_EQ(ReadSectors(int32_t(drive.totalSectors), drive, read.data(), 0, 512, sectorsRead), kSuccess);
  EXPECT_TRUE(read == expected);

  // The way the source page asks: the descriptor is granted to the drive, which
  // then opens by its number like any other drive. The service opens devices
  // exclusively: the first descriptor is closed before asking again.
  drive = DiskDevice{};
  // The drive name is the device's last path part, for example loop0 for /dev/loop0. Its index in
  // ListDriveNames is the drive number.
  const std::string name = QFileInfo(device).fileName().toStdString();
  const auto names = ListDriveNames();
  const auto at = std::find(names.begin(), names.end(), name);
  ASSERT_NE(at, names.end()) << name;
  DiskDevice unopened;
  // Before access is requested, opening by number fails because the user cannot open the node.
  EXPECT_NE(OpenPhysicalDrive(int(at - names.begin()), unopened), kSuccess);
  // RequestDriveAccess asks for each named drive through the callback. An empty result means no
  // problem occurred.
  const QString problem = RequestDriveAccess({name}, [&](const QString& path) { return OpenDeviceForBackup(path, bus, 60000); });
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  DiskDevice granted;
  ASSERT_EQ(OpenPhysicalDrive(int(at - names.begin()), granted), kSuccess);
  std::fill(read.begin(), read.end(), 0);
  ASSERT_EQ(ReadSectors(int32_t(granted.totalSectors), granted, read.data(), 0, 512, sectorsRead), kSuccess);
  EXPECT_TRUE(read == expected);
  // Releases the descriptor granted to this drive name.
  RevokeDriveDescriptor(name);
}

// Starts and stops the real services for one test; everything it started is
// stopped by its process, everything it wrote is removed.
class RealUDisks {
 public:
  // Records whether udev was already running and whether /run/udev existed, so that teardown
  // removes only what this object created. The rule is written before polkitd starts. udevd is
  // started only if none is running. After a 500 ms pause, add events for block devices are
  // triggered and udev settles for up to 30 s.
  explicit RealUDisks(const fs::path& dir) : bus_(dir) {
    const bool udevRunning = fs::exists("/run/udev/control");
    hadRunUdev_ = fs::exists("/run/udev");
    WriteRule();
    Start(polkitd_, kPolkitd, {"--no-debug"});
    if (!udevRunning) {
      Start(udevd_, kUdevd, {});
      startedUdevd_ = true;
    }
    QThread::msleep(500);
    Run("udevadm", {"trigger", "--action=add", "--subsystem-match=block"});
    Run("udevadm", {"settle", "-t", "30"});
  }
  // Detaches the loop device first, then stops every started process. Each one gets up to 5 s
  // after SIGTERM before it is killed; processes that never ran are skipped.
  ~RealUDisks() {
    if (!loop_.isEmpty()) Run("losetup", {"-d", loop_});
    for (QProcess* p : {&udisksd_, &polkitd_, &udevd_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
    RemoveRule();
    std::error_code ec;
    if (startedUdevd_ && !hadRunUdev_) fs::remove_all("/run/udev", ec);
  }
  // Only the bus and polkitd are checked here. Whether udisksd is up is decided later by Attach.
  bool ok() const { return bus_.ok() && polkitd_.state() == QProcess::Running; }
  const PrivateSystemBus& bus() const { return bus_; }
  const QString& loop() const { return loop_; }

  // Attaches the image read-only and starts udisksd, which then knows the loop device.
  bool Attach(const QString& image) {
    // -f takes the first free loop device, --show prints its name, and -r attaches it read-only.
    // Any output that does not start with /dev/loop counts as a failure.
    loop_ = Run("losetup", {"-f", "--show", "-r", image}).trimmed();
    if (!loop_.startsWith("/dev/loop")) {
      loop_.clear();
      return false;
    }
    Run("udevadm", {"settle", "-t", "30"});
    // udisksd starts after the loop device exists. It is then polled every 250 ms, for up to 20 s,
    // until it reports an object for the device.
    Start(udisksd_, kUdisksd, {});
    // Wait until the service answers for the device.
    QElapsedTimer clock;
    clock.start();
    const QDBusConnection connection = bus_.Connect();
    while (clock.elapsed() < 20000) {
      BlockAccessResult probe;
      if (!FindBlockObject(loop_, connection, probe).isEmpty()) return true;
      QThread::msleep(250);
    }
    return false;
  }
  // The rule grants user nobody every action whose id starts with the udisks2 open-device prefix.
  // indexOf == 0 makes it a prefix match.
  static void WriteRule() {
    std::ofstream(kRuleFile) << "polkit.addRule(function(action, subject) {\n"
                                "  if (action.id.indexOf(\"org.freedesktop.udisks2.open-device\") == 0 &&\n"
                                "      subject.user == \"nobody\") return polkit.Result.YES;\n"
                                "});\n";
  }
  static void RemoveRule() {
    std::error_code ec;
    fs::remove(kRuleFile, ec);
  }

 private:
  // Each daemon gets DBUS_SYSTEM_BUS_ADDRESS set to the private bus, so it registers there. stderr
  // is forwarded and stdout is discarded. A failed start is not reported here; ok() and Attach
  // detect it.
  void Start(QProcess& process, const char* program, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromLatin1(program), arguments);
    process.waitForStarted(5000);
  }
  // Waits up to 60 s and returns only stdout. The exit code is ignored, so callers judge the
  // result by the output.
  static QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
  }

  // bus_ is declared first, so it is destroyed last, after the destructor body has stopped the
  // daemons that use it.
  PrivateSystemBus bus_;
  QProcess polkitd_, udevd_, udisksd_;
  QString loop_;
  bool startedUdevd_ = false;
  bool hadRunUdev_ = false;
};

TEST(UDisksBlockAccess, RealServiceHandsAReadOnlyDescriptorToAUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting UDisks2, polkit and udev needs root";
  for (const char* program : {kUdisksd, kPolkitd, kUdevd, "/usr/bin/dbus-daemon", "/usr/bin/setpriv", "/usr/sbin/losetup"})
    if (!Executable(program)) GTEST_SKIP() << program << " is not installed (tools/install-deps.sh installs udisks2)";
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices on this machine";
  const std::string fixture = test::Fixture("fat16.img");
  ASSERT_FALSE(fixture.empty());

  test::TempDir dir;
  // Others may pass through the folder but not list it. The copied image is readable by everyone,
  // so the child running as uid 65534 can read the expected bytes.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path image = dir.path() / "card.img";
  fs::copy_file(fixture, image);
  fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  RealUDisks services(dir.path());
  if (!services.ok()) GTEST_SKIP() << "the private system bus or polkitd did not start";
  if (!services.Attach(QString::fromStdString(image.string())))
    GTEST_SKIP() << "UDisks2 did not come up or does not see the loop device (no udev events here?)";

  // Runs this same binary as uid and gid 65534 with no extra groups, filtered to the child test.
  // HOME and XDG_RUNTIME_DIR are changed so the child does not use root's folders. Requiring the
  // line "[  PASSED  ] 1 test" also fails the run if the child skipped.
  auto runAsUser = [&](const char* expect) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SELVANE_UDISKS_TEST_BUS", services.bus().address());
    env.insert("SELVANE_UDISKS_TEST_DEVICE", services.loop());
    env.insert("SELVANE_UDISKS_TEST_IMAGE", QString::fromStdString(image.string()));
    env.insert("SELVANE_UDISKS_TEST_EXPECT", expect);
    env.insert("HOME", "/tmp");
    env.remove("XDG_RUNTIME_DIR");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                            "--gtest_filter=UDisksAsUser.*"});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  };
  runAsUser("granted");
  // Without the rule polkit would have to ask a password that nobody types here.
  RealUDisks::RemoveRule();
  QThread::msleep(1500);  // polkitd rereads its rules when the folder changes
  // With the rule gone, the child expects NotAuthorized together with the sudo hint.
  runAsUser("declined");
}

}  // namespace
}  // namespace selvane::app
