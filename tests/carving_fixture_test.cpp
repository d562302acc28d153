// Carving a raw image of real sample files through the carving engine, sector
// by sector as the deep scan walks a volume: every sample that has a size rule
// is found at its first sector, measured exactly wherever its format marks its
// end, and recovered byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <span>

#include "engine/file_type_recovery.h"
#include "engine/signatures/identify.h"
#include "engine/signatures/sector_source.h"
#include "storage/disk_device.h"
#include "support/carving_support.h"
#include "support/data_dir.h"
#include "support/deflate.h"
#include "support/test_support.h"
#include "support/scan_folders.h"

namespace selvane {
namespace {

// carving: one sample of every kind; carving-walks: kinds whose end only their
// structure tells.
class CarvingFixture : public testing::TestWithParam<const char*> {};

TEST_P(CarvingFixture, EverySampleIsFoundMeasuredAndRecovered) {
  const std::string name = GetParam();
  const std::string image = test::Fixture(name + ".img");
  if (image.empty()) GTEST_SKIP() << "fixture " << name << ".img is missing";
  const auto samples = test::ReadCarvingManifest(test::Fixture(name + ".manifest"));
  ASSERT_GE(samples.size(), 10u);
  test::DataDirScope data;

  CFileTypeRecovery engine;
  engine.SetScanFolder(test::CurrentScanFolder());
  ASSERT_EQ(engine.OpenImage(image, 3), kSuccess);
  DiskDevice walk;
  ASSERT_EQ(OpenImageFile(image, walk), kSuccess);
  engine.ClearTransportStreamRanges();
  std::vector<uint8_t> sector(512);
  uint64_t filesFound = 0;
  for (uint64_t s = 0; s < walk.totalSectors;) {
    uint32_t read = 0;
    ASSERT_EQ(ReadSectors(1, walk, sector.data(), s, 512, read), kSuccess);
    uint64_t consumed = 1;
    const ResultCode rc = engine.CarveSector(512, sector, s, s, walk.totalSectors, -1, walk, consumed, filesFound);
    ASSERT_TRUE(rc == kSuccess || rc == kInvalidParameter) << rc;
    s += consumed;
  }

  std::vector<ScanLogRecord> records;
  ASSERT_EQ(engine.QueryFolder(nullptr, 0, records), kSuccess);
  EXPECT_EQ(records.size(), filesFound);
  std::map<uint64_t, ScanLogRecord> byStart;
  for (const auto& r : records) byStart[r.LocationSector] = r;

  test::TempDir out;
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.extension + " at byte " + std::to_string(sample.offset) + " (" + sample.origin + ")");
    const uint64_t start = sample.offset / 512;
    const auto it = byStart.find(start);
    if (sample.rule == "none") {
      EXPECT_EQ(it, byStart.end()) << "recognised kinds without a size rule are not carved";
      continue;
    }
    ASSERT_NE(it, byStart.end()) << "not found";
    const ScanLogRecord& record = it->second;
    EXPECT_EQ(record.NameView(), std::to_string(start) + "." + sample.extension);
    if (sample.rule == "atleast") {
      EXPECT_GE(record.FileSize, sample.length);
      continue;
    }
    EXPECT_EQ(record.FileSize, sample.length);
    const std::string path = out / std::string(record.NameView());
    ASSERT_EQ(engine.RecoverItem(record, path, 0), kSuccess);
    EXPECT_EQ(test::Sha256OfFile(path), sample.sha256);
  }
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each sample that the format lets us measure exactly is planted on its own,
// once between random junk (the rest of its last sector is junk too) and once
// between zeros, and must measure to its own length: the format's structure,
// not what follows it, decides where it ends.
TEST_P(CarvingFixture, EachSampleEndsWhereItsFormatEndsWhateverFollows) {
  const std::string name = GetParam();
  const std::string imagePath = test::Fixture(name + ".img");
  if (imagePath.empty()) GTEST_SKIP() << "fixture " << name << ".img is missing";
  const auto image = ReadWholeFile(imagePath);
  const auto samples = test::ReadCarvingManifest(test::Fixture(name + ".manifest"));
  constexpr size_t kSector = 512;
  constexpr size_t kLead = 2;  // sectors before the sample
  std::mt19937 random(7);

  for (const auto& sample : samples) {
    if (sample.rule != "exact") continue;
    ASSERT_LE(sample.offset + sample.length, image.size());
    for (const bool junk : {true, false}) {
      SCOPED_TRACE(sample.extension + " at byte " + std::to_string(sample.offset) + (junk ? " in junk" : " in zeros"));
      std::vector<uint8_t> disk(kLead * kSector + sample.length + 64 * kSector);
      if (junk)
        for (auto& b : disk) b = static_cast<uint8_t>(random());
      else
        std::fill(disk.begin(), disk.end(), 0);
      std::copy_n(image.begin() + static_cast<ptrdiff_t>(sample.offset), sample.length,
                  disk.begin() + kLead * kSector);
      disk.resize(disk.size() / kSector * kSector);

      const MemorySectorSource source(disk, kSector);
      CarveContext context;
      CarvedFile file;
      const auto first = std::span<const uint8_t>(disk).subspan(kLead * kSector, kSector);
      ASSERT_EQ(IdentifyCarvedFile(context, source, first, kLead, CarveProgress{}, file), kSuccess);
      EXPECT_EQ(file.length, sample.length);
    }
  }
}

// A gzip member of `size` bytes of text that deflate cannot squeeze to
// nothing, so its stream runs over several sectors.
std::vector<uint8_t> GzipOfText(size_t size) {
  std::string text;
  std::mt19937 random(3);
  while (text.size() < size) text += "word" + std::to_string(random() % 5000) + (random() % 9 == 0 ? "\n" : " ");
  return test::Gzip(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// When the structure cannot be walked to its end (a cut or damaged file), the
// plain rule of the format decides, so nothing found before is lost.
TEST(CarvingWalks, DamagedFilesFallBackToThePlainRule) {
  const std::string imagePath = test::Fixture("carving.img");
  if (imagePath.empty()) GTEST_SKIP() << "fixture carving.img is missing";
  const auto image = ReadWholeFile(imagePath);
  const auto samples = test::ReadCarvingManifest(test::Fixture("carving.manifest"));
  auto sampleOf = [&](const std::string& extension) {
    for (const auto& s : samples)
      if (s.extension == extension)
        return std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(s.offset),
                                    image.begin() + static_cast<ptrdiff_t>(s.offset + s.length));
    return std::vector<uint8_t>{};
  };
  constexpr size_t kSector = 512;
  constexpr size_t kStart = 2;

  auto jpeg = sampleOf("jpg");
  jpeg.resize(jpeg.size() / 2);  // cut in the middle of its scan
  auto png = sampleOf("png");
  const size_t pngLength = png.size();
  png[33 + 3] ^= 0x40;  // the length of the chunk after IHDR
  auto gzip = GzipOfText(20000);
  ASSERT_GT(gzip.size(), 4 * kSector);
  std::fill_n(gzip.begin() + 3 * kSector, 16, 0xFF);  // damaged deflate data beyond the first sector

  const struct {
    const char* what;
    std::vector<uint8_t> file;
    std::optional<uint64_t> expected;  // none: to the next file
  } cases[] = {
      {"JPEG cut in the middle", jpeg, std::nullopt},
      {"PNG with a broken chunk length", png, pngLength},
      {"gzip whose deflate stream is damaged", gzip, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    // The file, zeros, then the next file (a JPEG) at `next`.
    const size_t next = kStart + (c.file.size() + kSector - 1) / kSector + 3;
    std::vector<uint8_t> disk((next + 8) * kSector, 0);
    std::copy(c.file.begin(), c.file.end(), disk.begin() + kStart * kSector);
    const auto jfif = std::string_view("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    std::copy(jfif.begin(), jfif.end(), disk.begin() + static_cast<ptrdiff_t>(next * kSector));

    const MemorySectorSource source(disk, kSector);
    CarveContext context;
    CarvedFile file;
    const auto first = std::span<const uint8_t>(disk).subspan(kStart * kSector, kSector);
    ASSERT_EQ(IdentifyCarvedFile(context, source, first, kStart, CarveProgress{}, file), kSuccess);
    EXPECT_EQ(file.length, c.expected.value_or((next - kStart) * kSector));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, CarvingFixture, testing::Values("carving", "carving-walks"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "carving" ? std::string("samples")
                                                                       : std::string("walks");
                         });

}  // namespace
}  // namespace selvane
