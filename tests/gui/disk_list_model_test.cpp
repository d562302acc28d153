// The disk list on a fake sysfs tree whose drives are image files: only
// external drives, their partitions below them, refreshes after arrival and
// removal, and image rows.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <map>

#include "app/models/disk_list_model.h"
#include "app/models/file_list_model.h"
#include "engine/recovery_factory.h"
#include "support/data_dir.h"
#include "support/scan_folders.h"
#include "engine/fast_ext_recovery.h"
#include "support/disk_builder.h"
#include "support/test_support.h"

namespace selvane::app {
namespace {

using test::DiskImageBuilder;

class DiskList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the two message keys the tests compare against to fixed texts and any other key to
    // "Disk", so the expected row texts do not depend on a translation table.
    model.SetMessageText([](const char* key) {
      const QString name = QString::fromLatin1(key);
      return name == "MSG0202" ? QStringLiteral("Removable Disk")
             : name == "MSG0530" ? QStringLiteral("Image File")
                                 : QStringLiteral("Disk");
    });
    // The internal drive has 50,000 sectors of 512 bytes, is registered as not removable and has
    // an ATA path, so the listing tests can check that it is left out.
    DiskImageBuilder internal(dir / "sda.img", 50000);
    sysfs.AddDisk("sda", internal.path(), 50000, 512, false, "ata1/host0/target0:0:0/0:0:0:0");
  }
  // A USB disk of 100,000 sectors with partitions at the given first sectors.
  void Plug(const std::string& name, std::vector<uint64_t> starts, const std::string& sequence) {
    // Each entry runs from its start to the next start, or to sector 100,000 for the last one;
    // starts {2048, 42048} give 40,000 and 57,952 sectors, that is 19.53 MB and 28.30 MB at 512
    // bytes a sector. The first entry gets type 0x0C and the others 0x07.
    DiskImageBuilder disk(dir / (name + ".img"), 100000);
    std::vector<test::TableEntry> entries;
    for (size_t i = 0; i < starts.size(); ++i) {
      const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : 100000;
      entries.push_back({uint8_t(i == 0 ? 0x0C : 0x07), starts[i], end - starts[i]});
    }
    disk.WriteMbr(entries);
    // Unlike sda, the disk is registered as removable with a USB path. The diskseq set here lets a
    // later Plug under the same name with another sequence count as a different medium.
    sysfs.AddDisk(name, disk.path(), 100000, 512, true, "usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0");
    sysfs.SetDiskAttribute(name, "diskseq", sequence);
    // Partitions are numbered from 1 and named after the disk ("sdb1", "sdb2"), with the same
    // start and length as their MBR entries.
    for (size_t i = 0; i < entries.size(); ++i)
      sysfs.AddPartition(name, name + std::to_string(i + 1), uint32_t(i + 1), entries[i].start, entries[i].sectors);
  }
  // Builds one string per row under parent by joining every column with " | ", so an empty column
  // shows up as "|  |" in the expected texts.
  std::vector<std::string> Texts(const QModelIndex& parent = {}) const {
    std::vector<std::string> texts;
    for (int r = 0; r < model.rowCount(parent); ++r) {
      std::string text = model.index(r, 0, parent).data().toString().toStdString();
      for (int c = 1; c < model.columnCount(); ++c) text += " | " + model.index(r, c, parent).data().toString().toStdString();
      texts.push_back(text);
    }
    return texts;
  }

  // Declared before sysfs because members are built in declaration order and FakeSysfs is built
  // from a path inside this temporary directory.
  test::TempDir dir;
  test::FakeSysfs sysfs{dir.path() / "root"};
  DiskListModel model;
};

TEST_F(DiskList, ListsOnlyExternalDrivesWithTheirPartitionsBelowThem) {
  Plug("sdb", {2048, 42048}, "5");
  model.FillDiskList(0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"{f 5}{x 5}{i removable_drive.png 1 0}{x 2}Removable Disk 2{/5} |  | "});
  const QModelIndex disk = model.index(0, 0);
  // The internal drive's record took number 1.
  EXPECT_EQ(Texts(disk), (std::vector<std::string>{"{f 5}{x 2}2:\\ {/f} | {f 5}{/f} | {f 5}19.53 MB{/f}",
                                                   "{f 5}{x 2}3:\\ {/f} | {f 5}{/f} | {f 5}28.30 MB{/f}"}));
  // The child row's picture and tooltip belong to the partition; the tooltip is the device path
  // the fake sysfs gives sdb1.
  EXPECT_EQ(model.index(0, 0, disk).data(DiskListModel::ImageRole).toString(), "file='drive_usb.png' dest='28,0,50,24'");
  EXPECT_EQ(model.index(0, 0, disk).data(Qt::ToolTipRole).toString().toStdString(), sysfs.DevPath("sdb1"));
  // A disk row yields the sources of all its partitions, and a partition row yields only its own,
  // here the one starting at 42048.
  EXPECT_EQ(model.SourcesOfRow(disk).size(), 2u);
  EXPECT_EQ(model.SourcesOfRow(model.index(1, 0, disk)).at(0)->partition.firstSector, 42048u);
  EXPECT_EQ(model.sources().size(), 2u);
}

TEST_F(DiskList, ArrivalAddsEveryPartitionOfTheNewDriveAndRemovalFreesItsSources) {
  Plug("sdb", {2048}, "5");
  model.FillDiskList(0);
  // Held weakly, so the test can later see whether the model released the source and the engine it
  // owns.
  const std::weak_ptr<ScanSource> sdb1 = model.sources().at(0);
  sdb1.lock()->engine = std::make_unique<CFastExtRecovery>();

  Plug("sdc", {2048, 50000}, "6");
  QSignalSpy added(&model, &DiskListModel::partitionAdded);
  // The sdb row is kept and sdc is added with two partitions; partitionAdded fires once for each
  // new partition.
  model.FillDiskList(1);
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 1) << "a listed drive is left as it is";
  EXPECT_EQ(model.rowCount(model.index(1, 0)), 2);
  EXPECT_EQ(added.size(), 2);
  EXPECT_EQ(model.sources().size(), 3u);
  model.FillDiskList(1, /*scanRunning=*/true);  // nothing new: nothing added or selected
  EXPECT_EQ(model.sources().size(), 3u);
  EXPECT_EQ(added.size(), 2);

  // A window still scanning sdc keeps its source alive after sdc goes away.
  std::shared_ptr<ScanSource> scanning = model.sources().at(1);
  sysfs.RemoveDisk("sdb");
  EXPECT_EQ(scanning->CurrentDriveNumber(), 1) << "sdc moved down from 2 when sdb went away";
  model.FillDiskList(2);
  ASSERT_EQ(model.rowCount(), 1);
  // The row keeps DiskNumberRole 2 even though the source's CurrentDriveNumber now reports 1.
  EXPECT_EQ(model.index(0, 0).data(DiskListModel::DiskNumberRole).toInt(), 2);
  EXPECT_TRUE(sdb1.expired()) << "the removed partition's source and engine are freed";
  EXPECT_EQ(model.sources().size(), 2u);

  sysfs.RemoveDisk("sdc");
  Plug("sdc", {2048}, "9");  // another medium under the same name
  // With diskseq 9 instead of 6 the held source no longer matches a present drive, and after the
  // refill no row is listed, yet the source still names "sdc".
  EXPECT_EQ(scanning->CurrentDriveNumber(), std::nullopt);
  model.FillDiskList(2);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(scanning->partition.diskName, "sdc");
}

TEST_F(DiskList, ImagesGoBelowTheImageFileGroupAndOwnTheirRecords) {
  Plug("sdb", {2048}, "5");
  model.FillDiskList(0);
  test::WriteFile(dir / "card.img", std::vector<uint8_t>(3 * 1024 * 1024));
  // Adding the same file twice under the numbers 1001 and 1002 gives two separate rows.
  const QModelIndex first = model.AddImage(dir / "card.img", 1001);
  const QModelIndex second = model.AddImage(dir / "card.img", 1002);
  const QModelIndex group = model.ImageGroupIndex();
  ASSERT_TRUE(group.isValid());
  EXPECT_EQ(group.row(), 1);
  EXPECT_EQ(group.data(DiskListModel::ObjectNameRole).toString(), "ImageFile");
  EXPECT_EQ(group.data().toString(), "{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}");
  EXPECT_EQ(Texts(group), (std::vector<std::string>{"{f 5}card.img{/f} |  | {f 5}3.00 MB{/f}",
                                                    "{f 5}card.img{/f} |  | {f 5}3.00 MB{/f}"}));
  EXPECT_EQ(first.data(DiskListModel::ImageRole).toString(), "file='image_file.png' dest='26,0,50,24'");

  // Only the source numbered 1002 gets an engine. A record matches by VolumeLetter, so 1001 finds
  // a source without an engine and 2 finds no image source at all.
  model.SourceAt(second)->engine = std::make_unique<CFastExtRecovery>();
  ScanLogRecord record;
  record.VolumeLetter = 1002;
  EXPECT_EQ(model.FindEngineForRecord(record), model.SourceAt(second)->engine.get());
  record.VolumeLetter = 1001;
  EXPECT_EQ(model.FindEngineForRecord(record), nullptr) << "not scanned yet";
  record.VolumeLetter = 2;
  EXPECT_EQ(model.FindEngineForRecord(record), nullptr);

  model.FillDiskList(0);  // a rebuild frees every source, images included
  EXPECT_EQ(model.rowCount(), 1);
  // One row and one source are left: sdb and its single partition.
  EXPECT_EQ(model.sources().size(), 1u);
}

// A real fast scan of an image source: its records listed with the folder
// paths its scan log knows.
TEST(ScannedImageSource, FileListShowsTheFoldersOfTheScanLog) {
  // The test stops when the fixture path comes back empty.
  const std::string image = test::Fixture("fat32.img");
  ASSERT_FALSE(image.empty());
  test::DataDirScope data;
  DiskListModel sources;
  const QModelIndex row = sources.AddImage(image, 1001);
  std::shared_ptr<ScanSource> source = sources.SourceAt(row);
  // The engine is built for the image file with the source's id, in fast mode, using the current
  // scan folders.
  source->engine = CreateRecoveryForImage(image, source->SourceId(), ScanMode::Fast, test::CurrentScanFolders());
  ASSERT_TRUE(source->engine);
  ASSERT_EQ(source->engine->Scan(""), kSuccess);
  std::vector<ScanLogRecord> found;
  source->engine->QueryCategory(".other|*.png|*.txt", found);

  ResultSet results;
  SelectedTypes all;
  ResetSelectedTypes(all);
  results.Load(found, all);
  FileListModel list(results);
  // The list asks the disk model for each record's folder path. The lambda captures sources by
  // reference, which holds because sources is declared before list and outlives it.
  list.SetFolderPathLookup([&](const ScanLogRecord& r) { return sources.FolderPathOfRecord(r); });
  std::map<std::string, std::string> pathOf;
  // ListTypeFiles refills the list for one type at a time; the map collects file name to path
  // across every type, and a name seen under two types keeps the later path.
  for (uint32_t t = 0; t < results.store().types().size(); ++t) {
    list.ListTypeFiles(int(t));
    for (int r = 0; r < list.rowCount(); ++r)
      pathOf[list.index(r, FileListModel::FileName).data().toString().toStdString()] =
          list.index(r, FileListModel::Path).data().toString().toStdString();
  }
  // The fast scan finds the deleted files, in their folders.
  EXPECT_EQ(pathOf.at("Strand gelöscht.png"), "/Fotos/Urlaub 2019/");
  EXPECT_EQ(pathOf.at("Tief unten.bin"), "/Verwaist/Unterordner/");
  EXPECT_EQ(pathOf.at("Leere Datei.txt"), "/");

  // A copy of a found record changed only in EngineCode gets no folder path.
  ScanLogRecord carved = found.at(0);
  carved.EngineCode = kEngineCarving;
  EXPECT_EQ(sources.FolderPathOfRecord(carved), std::nullopt);
}

}  // namespace
}  // namespace selvane::app
