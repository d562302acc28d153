// Recovering a whole found folder with both FAT engines: every file below it
// is written, also when two of them carry the same name.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "engine/fast_fat_recovery.h"
#include "engine/professional_fat_recovery.h"
#include "support/data_dir.h"
#include "support/fat_image_builder.h"
#include "support/professional_fat_walk.h"
#include "support/test_support.h"
#include "support/scan_folders.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::FatEntryBytes;
using test::FatImageBuilder;
using test::ShortEntry;

// A deleted folder (cluster 10) holding two deleted files that were both
// called "a.txt", with different contents (clusters 20 and 21).
struct TwinVolume {
  std::vector<uint8_t> first = test::PatternBytes(100, 1), second = test::PatternBytes(200, 2);

  void Save(const std::string& path) const {
    test::FatImageLayout layout;
    layout.sectorsPerCluster = 2;
    layout.totalSectors = 16384;  // enough clusters for FAT16
    FatImageBuilder b(layout);
    // Attribute 0x10 makes DOCS a folder that starts at cluster 10.
    b.WriteEntries(b.Geometry().RootId(), 0, {ShortEntry("DOCS       ", 0x10, 10, 0, true)});
    // The dot entries take slots 0 and 1 of cluster 10, which is why the file entries are written
    // from slot 2.
    b.WriteDotEntries(10, 0);
    std::vector<FatEntryBytes> entries;
    // Each pass appends the long-name entries for "a.txt" and then its deleted short entry, so the
    // folder lists the same name twice, with 100 and 200 bytes of different content.
    for (const auto& [cluster, bytes] : {std::pair{20u, &first}, std::pair{21u, &second}}) {
      for (const FatEntryBytes& e : test::LongNameEntries(u"a.txt", true)) entries.push_back(e);
      entries.push_back(ShortEntry("A       TXT", 0x20, cluster, static_cast<uint32_t>(bytes->size()), true));
      b.Write(cluster, 0, *bytes);
    }
    b.WriteEntries(10, 2, entries);
    b.Save(path);
  }
};

// The first folder record of the root listing, and what it holds.
ScanLogRecord FirstFolder(IFileRecoveryParse& engine) {
  std::vector<ScanLogRecord> root;
  // A null parent with a count of 0 asks the engine for the root listing.
  EXPECT_EQ(engine.QueryFolder(nullptr, 0, root), kSuccess);
  for (const ScanLogRecord& r : root)
    if (r.IsFolderRecord()) return r;
  // The test is marked failed, but an empty record is still returned, so later calls run on it.
  ADD_FAILURE() << "no folder found";
  return {};
}

class FatFolderRecovery : public ::testing::TestWithParam<bool /*formatted-volume engine*/> {
 protected:
  test::DataDirScope data;
  test::TempDir dir;
};

TEST_P(FatFolderRecovery, TwoFilesOfOneNameAreBothKept) {
  TwinVolume volume;
  const std::string image = dir / "twins.img";
  volume.Save(image);
  std::unique_ptr<IFileRecoveryParse> engine;
  // The parameter chooses the engine: true walks the image the way the coordinator does with the
  // formatted-volume engine, and false opens and scans the image with the fast engine.
  if (GetParam()) {
    auto formatted = std::make_unique<CProfessionalFatRecovery>();
    formatted->SetScanFolder(test::CurrentScanFolder());
    test::WalkImageLikeTheCoordinator(*formatted, image);
    engine = std::move(formatted);
  } else {
    engine = std::make_unique<CFastFatRecovery>();
    engine->SetScanFolder(test::CurrentScanFolder());
    ASSERT_EQ(engine->OpenImage(image, 7), kSuccess);
    ASSERT_EQ(engine->Scan(""), kSuccess);
  }
  const ScanLogRecord folder = FirstFolder(*engine);
  std::vector<ScanLogRecord> inside;
  ASSERT_EQ(engine->QueryFolder(&folder, 1, inside), kSuccess);
  ASSERT_EQ(inside.size(), 2u);
  // Both records must carry one name for the renaming check below to mean anything.
  ASSERT_EQ(inside[0].NameView(), inside[1].NameView());

  const std::string out = dir / "out";
  ASSERT_EQ(engine->RecoverItem(folder, out, 0), kSuccess);
  std::set<std::string> names;
  std::set<std::vector<uint8_t>> contents;
  for (const auto& entry : fs::directory_iterator(out)) {
    names.insert(entry.path().filename().string());
    contents.insert(test::ReadFile(entry.path().string()));
  }
  const std::string name(inside[0].NameView());
  // The second copy is expected to get "(1)" before the last dot, so "a.txt" becomes "a(1).txt".
  const std::string unique = name.substr(0, name.rfind('.')) + "(1)" + name.substr(name.rfind('.'));
  EXPECT_EQ(names, (std::set<std::string>{name, unique}));
  // The contents are compared as a set, so it does not matter which copy gets the plain name.
  EXPECT_EQ(contents, (std::set<std::vector<uint8_t>>{volume.first, volume.second}));
}

// The name generator labels the two runs "Formatted" and "Deleted" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothEngines, FatFolderRecovery, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Formatted" : "Deleted"; });

}  // namespace
}  // namespace selvane
