// The exFAT engines on real volumes made with mkfs.exfat and exfat-fuse: every
// deleted file whose clusters were not reused comes back byte for byte under
// its folder path, and no live file is listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/fast_exfat_recovery.h"
#include "engine/recovery_factory.h"
#include "support/cli_support.h"
#include "support/data_dir.h"
#include "support/fixture_manifest.h"
#include "support/record_tree.h"
#include "support/test_support.h"
#include "support/scan_folders.h"

namespace selvane {
namespace {

// Fixture shared by the exFAT tests: each test starts from a finished fast scan of exfat.img and
// the record maps that scan produced.
class ExFatFixture : public ::testing::Test {
 protected:
  // Skips when the image was not built. Otherwise it reads the manifest, has the factory pick an
  // engine, scans once and splits every record into files or folders by path. Each later step
  // depends on the one before.
  void SetUp() override {
    image = test::Fixture("exfat.img");
    if (image.empty()) GTEST_SKIP() << "exfat.img is not in this build";
    manifest = test::ReadManifestFiles(test::Fixture("exfat.manifest"));
    ASSERT_FALSE(manifest.empty());
    engine = CreateRecoveryForImage(image, 3, ScanMode::Fast, test::CurrentScanFolders());
    // Fails unless the factory chose the fast exFAT engine, so the tests below never run against
    // another engine by accident.
    ASSERT_TRUE(dynamic_cast<CFastExFatRecovery*>(engine.get())) << "the factory's engine for exFAT in fast mode";
    ASSERT_EQ(engine->Scan(""), kSuccess);
    // Every record of the scan by its path ("/Fotos/x.png", folders with a trailing "/").
    for (const auto& [path, record] : test::ListTree(*engine))
      (record.IsFolderRecord() ? folders : files)["/" + path] = record;
  }

  // Declared before engine, so it is destroyed after engine, and the data directory scope outlives
  // every use the engine makes of it.
  test::DataDirScope data;
  test::TempDir dir;
  std::string image;
  std::vector<test::ManifestFile> manifest;
  std::unique_ptr<IFileRecoveryParse> engine;
  // Both maps are keyed as the manifest writes paths: a leading "/", and folders end in "/". Later
  // tests look records up by these keys.
  std::map<std::string, ScanLogRecord> files, folders;
};

TEST_F(ExFatFixture, RecoversEveryDeletedFileUnderItsPath) {
  size_t checked = 0;
  for (const auto& entry : manifest) {
    if (entry.state != "deleted") continue;
    SCOPED_TRACE(entry.path);
    auto it = files.find(entry.path);
    ASSERT_NE(it, files.end()) << "not found in its folder";
    const ScanLogRecord& record = it->second;
    EXPECT_EQ(record.FileSize, entry.size);
    EXPECT_EQ(record.Intact, 1u);
    std::string folder;
    // The folder path has no leading slash and ends with "/", so for example "Fotos/" plus the
    // name "x.png" rebuilds "/Fotos/x.png".
    ASSERT_EQ(engine->QueryFolderPath(record, folder), kSuccess);
    EXPECT_EQ("/" + folder + std::string(record.NameView()), entry.path);
    // A distinct output name per file (file0, file1, …) keeps one recovery from overwriting the
    // last; checked is advanced only after it is used.
    const std::string out = dir / ("file" + std::to_string(checked++));
    ASSERT_EQ(engine->RecoverItem(record, out, 0), kSuccess);
    EXPECT_EQ(test::Sha256OfFile(out), entry.sha256);
  }
  // Exactly ten deleted entries in the manifest; changing the fixture means changing this count.
  EXPECT_EQ(checked, 10u);
}

TEST_F(ExFatFixture, ListsNoLiveFileAndFlagsWhatCannotBeWhole) {
  for (const auto& [path, record] : files) {
    bool deleted = false;
    // Any manifest entry with this path that is not "live" counts, so files whose clusters were
    // reused may be listed too; only live files fail.
    for (const auto& entry : manifest) deleted = deleted || (entry.path == path && entry.state != "live");
    EXPECT_TRUE(deleted) << path << " is no deleted file";
  }
  // A fragmented file whose chain the driver zeroed: its contiguous guess runs
  // into a live file, so it is listed as not intact.
  ASSERT_TRUE(files.contains("/Kette gelöscht.bin"));
  EXPECT_EQ(files.at("/Kette gelöscht.bin").Intact, 0u);
  // A deleted folder and the sub-folder inside it both carry the deleted flag, while a live folder
  // listed above deleted files does not.
  EXPECT_EQ(folders.at("/Projekt/").FolderDeleted, 1u);
  EXPECT_EQ(folders.at("/Projekt/src/").FolderDeleted, 1u);
  EXPECT_EQ(folders.at("/Fotos/").FolderDeleted, 0u);
  // Folders are listed only when they lead to deleted files.
  EXPECT_FALSE(folders.contains("/Alles da/")) << "a live folder without deleted files";
}

TEST_F(ExFatFixture, RecoversADeletedFolderTree) {
  // Recovering a folder record writes its whole tree, so manifest paths minus the leading "/"
  // point straight at the written files.
  ASSERT_EQ(engine->RecoverItem(folders.at("/Projekt/"), dir / "Projekt", 0), kSuccess);
  size_t checked = 0;
  for (const auto& entry : manifest) {
    if (entry.state != "deleted" || !entry.path.starts_with("/Projekt/")) continue;
    EXPECT_EQ(test::Sha256OfFile(dir / entry.path.substr(1)), entry.sha256) << entry.path;
    ++checked;
  }
  // Five deleted files lie under /Projekt/.
  EXPECT_EQ(checked, 5u);
}

TEST_F(ExFatFixture, PreviewReadsTheValidBytesThenZeros) {
  const ScanLogRecord& record = files.at("/Vorbelegt.bin");
  // The buffer is filled with 0xEE first, so zeros found later were written by the engine and are
  // not leftovers.
  std::vector<uint8_t> buffer(20000, 0xEE);
  std::string temp;
  uint32_t size = 0;
  ASSERT_EQ(engine->ReadItemData(record, temp, buffer, size, nullptr), kSuccess);
  // The reported size is 12000. Only the first 5000 bytes hold data; the rest must come back as
  // zeros.
  ASSERT_EQ(size, 12000u);
  EXPECT_TRUE(std::all_of(buffer.begin() + 5000, buffer.begin() + 12000, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 5000, [](uint8_t b) { return b != 0; }));
}

TEST_F(ExFatFixture, FreeRunsFollowTheAllocationBitmap) {
  ASSERT_EQ(engine->LoadAllocationBitmap(), kSuccess);
  // The data of /Zerstückelt.bin (clusters 36, 38, 40) is free; cluster 37 is a live file's.
  const ScanLogRecord& frag = files.at("/Zerstückelt.bin");
  // The cluster heap starts at cluster 2 with 8 sectors per cluster here, so cluster 36 lies (36 −
  // 2) × 8 = 272 sectors past DataAreaSector.
  const uint64_t cluster36 = frag.DataAreaSector + uint64_t{36 - 2} * 8;
  uint64_t sector = cluster36, count = 0;
  // sector and count are in/out. Starting at cluster 36, the run stops after its 8 sectors because
  // cluster 37 is allocated.
  engine->FindFreeRun(sector, count);
  EXPECT_EQ(sector, cluster36);
  EXPECT_EQ(count, 8u);
}

TEST_F(ExFatFixture, ProbeScanAndRecoverCommands) {
  // Points the command's data directory into the temp dir, so the command-line runs share no state
  // with the user or with each other.
  const std::string env = "SELVANE_DATA_DIR='" + (dir / "cli-data") + "'";
  const auto probe = test::RunSelvane({"probe", image, "--json"}, env);
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_NE(probe.out.find("\"kind\":\"exFAT\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("\"cluster_heap_offset\":"), std::string::npos) << probe.out;

  const auto scan = test::RunSelvane({"scan", image, "--mode", "fast", "--json"}, env);
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  std::set<std::string> listed;
  for (const std::string& line : test::Lines(scan.out)) {
    const std::optional<test::JsonFields> fields = test::ParseJsonObject(line);
    ASSERT_TRUE(fields) << line;
    // Every JSON line must name the exFAT engine; a line without the key compares "" and fails.
    EXPECT_EQ(fields->contains("engine") ? fields->at("engine").text : "", "exfat") << line;
    // Only file lines with a path are collected; folder lines are skipped.
    if (fields->contains("folder") && fields->at("folder").text == "false" && fields->contains("path"))
      listed.insert(fields->at("path").text);
  }
  const std::string out = dir / "out";
  const auto recover = test::RunSelvane({"recover", image, "--mode", "fast", "--to", out, "--keep-paths"}, env);
  ASSERT_EQ(recover.exitCode, 0) << recover.out << recover.err;
  // --keep-paths puts each file at <category>/<its folders>/<name>.
  std::map<std::string, std::string> recovered;
  for (const auto& file : std::filesystem::recursive_directory_iterator(out)) {
    if (!file.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(file.path(), out).string();
    // The relative path is "<category>/Fotos/x.png"; cutting at the first "/" drops the category,
    // which leaves the manifest's form "/Fotos/x.png".
    recovered[relative.substr(relative.find('/'))] = test::Sha256OfFile(file.path());
  }
  for (const auto& entry : manifest) {
    if (entry.state == "live") {
      EXPECT_FALSE(listed.contains(entry.path)) << "a live file is listed: " << entry.path;
    } else if (entry.state == "deleted") {
      EXPECT_TRUE(listed.contains(entry.path)) << entry.path << " in\n" << scan.out;
      // operator[] yields an empty hash for a file that was not written, so a missing file fails
      // as a mismatch.
      EXPECT_EQ(recovered[entry.path], entry.sha256) << entry.path;
    }
  }
}

// Damage written into a copy of the volume: each case must end the scan, list
// what it can and never read past the volume.
TEST(ExFatDamagedVolume, LoopingChainsEndTheWalkAndFlagTheFile) {
  const std::string fixture = test::Fixture("exfat.img");
  if (fixture.empty()) GTEST_SKIP() << "exfat.img is not in this build";
  constexpr size_t kFat = 2048 * 512;  // the fixture's FAT offset
  auto setEntry = [](std::vector<uint8_t>& bytes, uint32_t cluster, uint32_t value) {
    // Writes the 32-bit FAT entry little-endian; cluster 5, for example, lands at bytes kFat+20 to
    // kFat+23.
    for (size_t i = 0; i < 4; ++i) bytes[kFat + 4 * cluster + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  struct Case {
    const char* what;
    uint32_t cluster, value;
    // The Intact value expected for Zerstückelt.bin after this damage.
    bool fragmentIntact;
  };
  // The first two cases break the fragmented file's own chain, the last two break the root's
  // chain; every case must still end the scan.
  const Case cases[] = {
      {"the fragmented file's chain loops back", 38, 36, false},
      {"the fragmented file's chain leaves the heap", 36, 0x0FFFFFF0, false},
      {"the root's chain loops onto itself", 5, 5, true},
      {"the root's chain names a cluster past the heap", 5, 90000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh data directory and temp dir per case, so no scan state carries over between damaged
    // images.
    test::DataDirScope data;
    test::TempDir dir;
    // The damage goes into an in-memory copy; the shared fixture file is never changed.
    std::vector<uint8_t> bytes = test::ReadFile(fixture);
    setEntry(bytes, c.cluster, c.value);
    test::WriteFile(dir / "damaged.img", bytes);
    auto engine = CreateRecoveryForImage(dir / "damaged.img", 1, ScanMode::Fast, test::CurrentScanFolders());
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Scan(""), kSuccess);
    std::vector<ScanLogRecord> root;
    ASSERT_EQ(engine->QueryFolder(nullptr, 0, root), kSuccess);
    auto frag = std::find_if(root.begin(), root.end(), [](const auto& r) { return r.NameView() == "Zerstückelt.bin"; });
    ASSERT_NE(frag, root.end());
    // Root damage leaves the fragmented file intact; damage to its own chain clears Intact.
    EXPECT_EQ(frag->Intact, c.fragmentIntact ? 1u : 0u);
    EXPECT_EQ(engine->RecoverItem(*frag, dir / "out.bin", 0), kSuccess);
    // In all four cases recovery still writes the file's full 11000 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "out.bin"), 11000u);
  }
}

// Drops the first folder of a path: a folder whose entry lay in the old root
// comes back as "LostFolder<cluster>".
std::string BelowTopFolder(const std::string& path) {
  // Searching from index 1 skips the leading "/": "/Top/a/b.bin" becomes "/a/b.bin", and "/x.bin"
  // stays as it is.
  const size_t second = path.find('/', 1);
  return second == std::string::npos ? path : path.substr(second);
}

// The quick-formatted volume as it is (layout from the new boot region), and
// with both boot regions zeroed (layout learned from folder starts).
class ExFatQuickFormatted : public ::testing::TestWithParam<bool> {};

// The parameter keeps the boot regions when true; when false the test scans a copy whose first 24
// sectors are zeroed.
TEST_P(ExFatQuickFormatted, DeepScanGivesBackTheSubFoldersFilesWithTheirPaths) {
  const std::string fixture = test::Fixture("exfat-formatted.img");
  if (fixture.empty()) GTEST_SKIP() << "exfat-formatted.img is not in this build";
  const auto manifest = test::ReadManifestFiles(test::Fixture("exfat-formatted.manifest"));
  test::DataDirScope data;
  test::TempDir dir;
  std::string image = fixture;
  if (!GetParam()) {
    image = dir / "no-boot.img";
    std::vector<uint8_t> bytes = test::ReadFile(fixture);
    std::fill(bytes.begin(), bytes.begin() + 24 * 512, 0);
    test::WriteFile(image, bytes);
  }
  // Professional mode here, because the files survive only on the formatted volume and the fast
  // engines above are not used.
  auto engine = CreateRecoveryForImage(image, 4, ScanMode::Professional, test::CurrentScanFolders());
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->Scan(""), kSuccess);

  std::map<std::string, ScanLogRecord> files;  // by path below the top folder
  // Held in std::function so that the lambda can call itself for each sub-folder.
  std::function<void(const ScanLogRecord*, uint32_t, const std::string&)> walk =
      [&](const ScanLogRecord* folder, uint32_t depth, const std::string& path) {
        std::vector<ScanLogRecord> items;
        ASSERT_EQ(engine->QueryFolder(folder, depth, items), kSuccess);
        for (const auto& r : items) {
          // Records from other engines in the same result are skipped; only the exFAT engine's
          // records carry the folder paths under test.
          if (r.EngineCode != kEngineProExFat) continue;
          const std::string itemPath = path + "/" + std::string(r.NameView());
          // Files are keyed below their top folder, because that folder may come back under a
          // generated name instead of its own.
          if (r.IsFolderRecord()) walk(&r, depth + 1, itemPath);
          else files[BelowTopFolder(itemPath)] = r;
        }
      };
  walk(nullptr, 0, "");
  size_t checked = 0;
  for (const auto& entry : manifest) {
    if (entry.state != "deleted") continue;
    SCOPED_TRACE(entry.path);
    auto it = files.find(BelowTopFolder(entry.path));
    ASSERT_NE(it, files.end());
    const std::string out = dir / ("file" + std::to_string(checked++));
    ASSERT_EQ(engine->RecoverItem(it->second, out, 0), kSuccess);
    EXPECT_EQ(test::Sha256OfFile(out), entry.sha256);
  }
  // Four deleted files in this manifest.
  EXPECT_EQ(checked, 4u);
  EXPECT_TRUE(files.contains("/Rechnungen/März 2019.bin")) << "a sub-folder keeps its name";
}

// Names the two instances Kept and Zeroed after the parameter.
INSTANTIATE_TEST_SUITE_P(BootRegion, ExFatQuickFormatted, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "Zeroed"; });

TEST(ExFatQuickFormattedCommand, DeepRecoverKeepsThePaths) {
  const std::string image = test::Fixture("exfat-formatted.img");
  if (image.empty()) GTEST_SKIP() << "exfat-formatted.img is not in this build";
  const auto manifest = test::ReadManifestFiles(test::Fixture("exfat-formatted.manifest"));
  test::TempDir dir;
  const std::string env = "SELVANE_DATA_DIR='" + (dir / "cli-data") + "'";
  const std::string out = dir / "out";
  const auto result = test::RunSelvane({"recover", image, "--mode", "deep", "--to", out, "--keep-paths"}, env);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  std::map<std::string, std::string> recovered;  // path below category and top folder -> hash
  for (const auto& file : std::filesystem::recursive_directory_iterator(out)) {
    if (!file.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(file.path(), out).string();
    // Drops the category and then the top folder, so the key matches BelowTopFolder of the
    // manifest path.
    recovered[BelowTopFolder(relative.substr(relative.find('/')))] = test::Sha256OfFile(file.path());
  }
  for (const auto& entry : manifest) {
    if (entry.state == "deleted") {
      // operator[] gives an empty hash for a file that was not recovered, so it fails here instead
      // of being skipped.
      EXPECT_EQ(recovered[BelowTopFolder(entry.path)], entry.sha256) << entry.path;
    }
  }
}

}  // namespace
}  // namespace selvane
