// The scan and recover commands on the NTFS fixture volumes (made with mkntfs
// and filled through ntfs-3g): every deleted file is listed under its folder
// and comes back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <unistd.h>

#include "support/cli_support.h"
#include "support/ntfs_manifest.h"
#include "support/test_support.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::RunSelvane;

// Each instance is one fixture volume named by the parameter. The image and its manifest share
// that base name, and every command runs with a data directory inside the test's own temporary
// directory.
class NtfsFixture : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    image_ = test::Fixture(std::string(GetParam()) + ".img");
    // Fixture returns an empty path when the image is absent, so the test is skipped rather than
    // failed.
    if (image_.empty()) GTEST_SKIP() << GetParam() << ".img is not in the build tree";
    manifest_ = test::ReadNtfsManifest(test::Fixture(std::string(GetParam()) + ".manifest"));
    // An empty manifest would let every per-entry check below pass with nothing checked.
    ASSERT_FALSE(manifest_.entries.empty());
    env_ = "SELVANE_DATA_DIR=" + (dir_ / "data");
  }

  std::string image_;
  test::NtfsManifest manifest_;
  test::TempDir dir_;
  std::string env_;
};

TEST_P(NtfsFixture, ScanListsEveryDeletedFileUnderItsFolder) {
  const auto result = RunSelvane({"scan", image_, "--mode", "fast", "--json"}, env_);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::string> files;  // path -> line
  // Fast mode with JSON output gives one object per line, and every line must carry all the keys.
  // Only lines marked as files are kept, keyed by their path.
  for (const std::string& line : test::Lines(result.out)) {
    for (const char* key : {"\"name\":", "\"path\":", "\"size\":", "\"folder\":", "\"intact\":", "\"engine\":\"ntfs\"",
                            "\"created\":", "\"modified\":", "\"record\":"})
      EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
    const std::optional<test::JsonFields> fields = test::ParseJsonObject(line);
    ASSERT_TRUE(fields && fields->contains("path")) << line;
    // Folders are left out, so the counts below compare files only.
    if (line.find("\"folder\":false") != std::string::npos) files[fields->at("path").text] = line;
  }
  size_t deleted = 0;
  // Live entries must be absent. Any other state counts as deleted and must appear exactly once.
  for (const test::ManifestFile& e : manifest_.entries) {
    if (e.state == "live") {
      EXPECT_EQ(files.count(e.path), 0u) << "a live file is listed: " << e.path;
      continue;
    }
    ++deleted;
    // The expected key is a slash followed by ListedPath's form of the manifest path.
    const std::string path = "/" + test::ListedPath(manifest_, e.path);
    ASSERT_EQ(files.count(path), 1u) << path << " missing from\n" << result.out;
    // The trailing comma keeps a size of 12 from matching a line whose size is 123.
    EXPECT_NE(files[path].find("\"size\":" + std::to_string(e.size) + ","), std::string::npos) << files[path];
  }
  // Each deleted path was found once, so equal counts mean no file outside the manifest's deleted
  // ones was listed.
  EXPECT_EQ(files.size(), deleted);
}

TEST_P(NtfsFixture, RecoverGetsEveryDeletedFileBackByteForByte) {
  const std::string out = dir_ / "out";
  const auto result = RunSelvane({"recover", image_, "--mode", "fast", "--to", out}, env_);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // Every recovered file, by name, with its content hash.
  std::multimap<std::string, std::string> recovered;
  // The walk is recursive because recovered files can sit in nested folders. Files are keyed by
  // name alone since the output layout is not checked, and a multimap is used because one name can
  // occur in several folders.
  for (const auto& entry : fs::recursive_directory_iterator(out))
    if (entry.is_regular_file()) recovered.emplace(entry.path().filename().string(), test::Sha256OfFile(entry.path()));
  for (const test::ManifestFile& e : manifest_.entries) {
    if (e.state != "deleted") continue;
    const std::string name = fs::path(e.path).filename().string();
    auto [first, last] = recovered.equal_range(name);
    bool same = false;
    // Any recovered file of that name with the manifest's hash is enough.
    for (auto it = first; it != last; ++it) same = same || it->second == e.sha256;
    EXPECT_TRUE(same) << e.path << " did not come back intact";
  }
  EXPECT_NE(result.out.find("0 failed"), std::string::npos) << result.out;
}

// With a category given, the output's top level holds exactly one folder, named after that
// category.
TEST_P(NtfsFixture, RecoverOnlyTheChosenCategory) {
  const std::string out = dir_ / "out";
  const auto result = RunSelvane({"recover", image_, "--to", out, "--category", "document"}, env_);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(out)) folders.push_back(entry.path().filename().string());
  EXPECT_EQ(folders, std::vector<std::string>{"document"});
}

// Parameter names become part of test names, which gtest allows to hold only letters, digits and
// underscores, so ntfs-4k runs as ntfs_4k.
INSTANTIATE_TEST_SUITE_P(Volumes, NtfsFixture, testing::Values("ntfs", "ntfs-4k"),
                         [](const auto& info) { return std::regex_replace(info.param, std::regex("-"), "_"); });

// Exit code 2 is expected for usage errors: no image, an unknown mode, no destination, or an
// unknown category. Exit code 3 is expected for an image path that cannot be opened.
TEST(ScanCommand, Usage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"scan"}, 2},
      {{"scan", "a.img", "--mode", "slow"}, 2},
      {{"scan", "/nonexistent/disk.img"}, 3},
      {{"recover", "x.img"}, 2},
      {{"recover", "x.img", "--to", "/tmp/x", "--category", "pictures"}, 2},
  };
  for (const Case& c : cases) {
    const auto result = RunSelvane(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

// The test needs the fixture, root and a working ntfs-3g, and skips if any of them is missing. The
// image is copied so the shared fixture is never mounted, and the copy is mounted read-only.
TEST(RecoverCommand, RefusesADestinationOnTheScannedVolume) {
  const std::string fixture = test::Fixture("ntfs.img");
  if (fixture.empty()) GTEST_SKIP() << "ntfs.img is not in the build tree";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  test::TempDir dir;
  const std::string image = dir / "mounted.img";
  fs::copy_file(fixture, image);
  const std::string mountPoint = dir / "mnt";
  fs::create_directory(mountPoint);
  // Paths are single-quoted for the shell so that spaces in a temporary directory still work.
  if (test::RunShell("ntfs-3g -o ro '" + image + "' '" + mountPoint + "' 2>/dev/null").exitCode != 0)
    GTEST_SKIP() << "ntfs-3g cannot mount here";
  const std::string env = "SELVANE_DATA_DIR=" + (dir / "data");
  const auto refused = RunSelvane({"recover", image, "--to", mountPoint + "/rescued"}, env);
  // Unmounting comes before the checks, so the mount is released whatever they find.
  test::RunShell("umount '" + mountPoint + "'");
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  // The refusal must point to --force in its error text.
  EXPECT_NE(refused.err.find("--force"), std::string::npos);
}

}  // namespace
}  // namespace selvane
