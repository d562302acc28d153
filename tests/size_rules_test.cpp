// Identification and the size rules: names, ends found by markers and header
// fields, files cut where the next one begins, limits, progress and cancel.
#include <gtest/gtest.h>

#include "engine/signatures/identify.h"
#include "support/carving_sources.h"
#include "support/deflate.h"

namespace selvane {
namespace {

using namespace std::literals;
using test::CountingSource;
using test::Put;

constexpr std::string_view kJfif = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"sv;

struct Result {
  ResultCode code = -1;
  CarvedFile file;
};

Result Identify(CarveContext& context, const SectorSource& source, std::span<const uint8_t> image, uint64_t sector,
                const CarveProgress& progress = {}) {
  Result r;
  std::vector<uint8_t> data(512);
  uint32_t read = 0;
  source.Read(sector, 1, data.data(), read);
  r.code = IdentifyCarvedFile(context, source, data, sector, progress, r.file);
  (void)image;
  return r;
}

std::vector<uint8_t> Filler(size_t sectors, uint8_t byte = 0x11) { return std::vector<uint8_t>(sectors * 512, byte); }

TEST(IdentifyCarvedFile, NamesFilesAfterStartSectorAndFirstRow) {
  auto image = Filler(2);
  Put(image, 512, kJfif);
  image.resize(512 * 123458, 0x11);
  std::copy_n(image.begin() + 512, 512, image.begin() + 512 * 123456);
  Put(image, 512 * 123457, "II\x2A\x00"sv);
  CountingSource source(image);
  CarveContext context;
  EXPECT_EQ(Identify(context, source, image, 123456).file.Name(), "123456.jpg");
  const Result tiff = Identify(context, source, image, 123457);
  EXPECT_EQ(tiff.code, kSuccess);
  EXPECT_EQ(tiff.file.Name(), "123457.tif");
  EXPECT_EQ(tiff.file.type, CarveType::kTiff);
}

TEST(IdentifyCarvedFile, JpegEndsAtAZeroPaddedEndMarker) {
  // No marker chain to walk (the segment after SOI is garbage): the plain rule
  // takes the end marker in the first sector, followed by zeros.
  auto single = Filler(4);
  Put(single, 0, kJfif);
  std::fill_n(single.begin() + 100, 412, 0);
  Put(single, 98, "\xFF\xD9"sv);
  CountingSource singleSource(single);
  CarveContext context;
  Result r = Identify(context, singleSource, single, 0);
  EXPECT_EQ(r.file.length, 100u);

  // A thumbnail's end marker in the first sector is followed by more of the
  // file; the file ends at the padded marker before the next file.
  auto thumb = Filler(40);
  Put(thumb, 0, "\xFF\xD8\xFF\xE1\x10\x00" "Exif\x00\x00"sv);
  Put(thumb, 300, "\xFF\xD8\xFF\xDB"sv);
  Put(thumb, 400, "\xFF\xD9"sv);  // thumbnail end, more data after it
  Put(thumb, 512 * 9 + 10, "\xFF\xD9"sv);
  std::fill_n(thumb.begin() + 512 * 9 + 12, 500, 0);
  Put(thumb, 512 * 10, kJfif);  // the next file
  CountingSource thumbSource(thumb);
  r = Identify(context, thumbSource, thumb, 0);
  EXPECT_EQ(r.file.length, 512u * 9 + 12);
}

TEST(IdentifyCarvedFile, HeaderFieldsMeasureWithoutReadingAhead) {
  auto avi = Filler(8);
  Put(avi, 0, "RIFF\x10\x27\x00\x00" "AVI LIST"sv);  // RIFF size 10,000
  CountingSource source(avi);
  CarveContext context;
  const Result r = Identify(context, source, avi, 0);
  EXPECT_EQ(r.file.type, CarveType::kAvi);
  EXPECT_EQ(r.file.length, 10008u);
  EXPECT_EQ(source.sectorsReadSoFar, 1u);
}

TEST(IdentifyCarvedFile, ExecutableEndsTheFileBeforeItAndIsCarvedItself) {
  auto image = Filler(12);
  Put(image, 0, "II\x2A\x00"sv);  // TIFF: no end marker
  std::vector<uint8_t> exe(512, 0);
  Put(exe, 0, "MZ");
  exe[60] = 0x80;
  Put(exe, 0x80, "PE\0\0"sv);
  exe[0x80 + 22] = 0x02;
  Put(image, 512 * 5, exe);
  CountingSource source(image);
  CarveContext context;
  EXPECT_EQ(Identify(context, source, image, 0).file.length, 512u * 5);
  // No section table to measure it by: the plain rule runs to the source's end.
  const Result exeResult = Identify(context, source, image, 5);
  EXPECT_EQ(exeResult.code, kSuccess);
  EXPECT_EQ(exeResult.file.Name(), "5.exe");
  EXPECT_EQ(exeResult.file.length, 512u * 7);
}

TEST(IdentifyCarvedFile, FileSystemStructuresEndFiles) {
  auto image = Filler(12);
  Put(image, 0, "II\x2A\x00"sv);
  Put(image, 512 * 3, "FILE0");
  CountingSource source(image);
  CarveContext context;
  EXPECT_EQ(Identify(context, source, image, 0).file.length, 512u * 3);
}

TEST(IdentifyCarvedFile, FileReachingTheEndOfTheSourceIsReadToTheEnd) {
  auto image = Filler(5);
  Put(image, 512 * 2, "\x89PNG\r\n\x1A\n"sv);
  Put(image, 512 * 4 + 100, "IEND\xAE\x42\x60\x82"sv);
  std::fill_n(image.begin() + 512 * 4 + 108, 404, 0);
  CountingSource source(image);
  CarveContext context;
  EXPECT_EQ(Identify(context, source, image, 2).file.length, 512u * 2 + 108);
}

TEST(IdentifyCarvedFile, MarkersOfTheNextFileDoNotEndThisOne) {
  // Two PDFs in one read-ahead chunk: the first ends at its own "%%EOF" and
  // the line end after it, not at the second one's.
  auto image = Filler(12, 0x20);
  Put(image, 0, "%PDF-1.4\n");
  Put(image, 512 * 2, "trailer\n<<>>\n%%EOF\r\n");
  std::fill_n(image.begin() + 512 * 2 + 20, 492, 0);
  Put(image, 512 * 3, "%PDF-1.5\n");
  Put(image, 512 * 4, "%%EOF\n");
  CountingSource source(image);
  CarveContext context;
  EXPECT_EQ(Identify(context, source, image, 0).file.length, 512u * 2 + 20);
  EXPECT_EQ(Identify(context, source, image, 3).file.length, 512u + 6);
}

// Transport stream sectors: 'G' at every 188-byte packet of the stream that
// begins at byte `start` of the image.
void TransportStream(std::vector<uint8_t>& image, size_t start, size_t packets) {
  for (size_t k = 0; k < packets; ++k) Put(image, start + 188 * k, "G\x40\x11\x10"sv);
}

TEST(IdentifyCarvedFile, SecondTransportStreamNeedsAFreshStart) {
  // Stream A: 47 sectors worth of packets (sector-aligned end), then stream B.
  auto image = Filler(200, 0);
  TransportStream(image, 512, 128);     // ends at byte 512 + 24,064 = sector 48
  TransportStream(image, 512 * 48, 128);  // B right after A: A's last sector ends in packets
  TransportStream(image, 512 * 120, 64);  // C after zeros
  CountingSource source(image);
  CarveContext context;
  Result a = Identify(context, source, image, 1);
  ASSERT_EQ(a.code, kSuccess);
  EXPECT_EQ(a.file.type, CarveType::kTransportStream);
  EXPECT_EQ(a.file.length, 188u * 256) << "A and B share one packet grid, so they are measured as one";
  ASSERT_EQ(context.tsRanges.size(), 1u);
  EXPECT_EQ(context.tsRanges[0].firstSector, 1u);

  EXPECT_EQ(Identify(context, source, image, 48).code, kInvalidParameter) << "inside a measured stream";
  context.ClearTsRanges();
  EXPECT_EQ(Identify(context, source, image, 48).code, kInvalidParameter)
      << "the sector before ends in packets of the same grid";
  EXPECT_EQ(Identify(context, source, image, 120).file.type, CarveType::kTransportStream);
}

// ZIP archives as writers make them: stored members aligned to a boundary
// (zipalign pads the extra field), deflated members streamed with data
// descriptors, ZIP64 sizes and end records, an archive comment.
struct ZipMember {
  std::string name;
  std::vector<uint8_t> data;
  bool deflate = false;
  bool descriptor = false;  // sizes and CRC after the data (flag 8)
  size_t alignTo = 0;       // data starts at a multiple of this
};

void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// With `apkSigned`, an APK signing block (one ID-value pair) lies between the
// entries and the central directory.
std::vector<uint8_t> MakeZip(const std::vector<ZipMember>& members, bool zip64, std::string_view comment,
                             bool apkSigned = false) {
  std::vector<uint8_t> out, directory;
  for (const ZipMember& m : members) {
    const uint64_t at = out.size();
    const std::vector<uint8_t> packed = m.deflate ? test::RawDeflate(m.data) : m.data;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
    const bool wideLocal = zip64 && !m.descriptor;
    std::vector<uint8_t> extra;
    if (wideLocal) {
      PutLe(extra, 1, 2), PutLe(extra, 16, 2), PutLe(extra, m.data.size(), 8), PutLe(extra, packed.size(), 8);
    }
    if (m.alignTo != 0) {
      size_t pad = (m.alignTo - (at + 30 + m.name.size() + extra.size()) % m.alignTo) % m.alignTo;
      if (pad != 0 && pad < 4) pad += m.alignTo;
      if (pad != 0) PutLe(extra, 0xD935, 2), PutLe(extra, pad - 4, 2), extra.resize(extra.size() + pad - 4, 0);
    }
    PutLe(out, 0x04034B50, 4), PutLe(out, zip64 ? 45 : 20, 2), PutLe(out, m.descriptor ? 8 : 0, 2);
    PutLe(out, m.deflate ? 8 : 0, 2), PutLe(out, 0, 4);
    PutLe(out, m.descriptor ? 0 : crc, 4);
    PutLe(out, m.descriptor ? 0 : wideLocal ? 0xFFFFFFFF : packed.size(), 4);
    PutLe(out, m.descriptor ? 0 : wideLocal ? 0xFFFFFFFF : m.data.size(), 4);
    PutLe(out, m.name.size(), 2), PutLe(out, extra.size(), 2);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), packed.begin(), packed.end());
    if (m.descriptor) {
      PutLe(out, 0x08074B50, 4), PutLe(out, crc, 4);
      PutLe(out, packed.size(), zip64 ? 8 : 4), PutLe(out, m.data.size(), zip64 ? 8 : 4);
    }
    PutLe(directory, 0x02014B50, 4), PutLe(directory, zip64 ? 45 : 20, 2), PutLe(directory, zip64 ? 45 : 20, 2);
    PutLe(directory, m.descriptor ? 8 : 0, 2), PutLe(directory, m.deflate ? 8 : 0, 2), PutLe(directory, 0, 4);
    PutLe(directory, crc, 4);
    PutLe(directory, zip64 ? 0xFFFFFFFF : packed.size(), 4), PutLe(directory, zip64 ? 0xFFFFFFFF : m.data.size(), 4);
    PutLe(directory, m.name.size(), 2), PutLe(directory, zip64 ? 28 : 0, 2), PutLe(directory, 0, 2);
    PutLe(directory, 0, 2), PutLe(directory, 0, 2), PutLe(directory, 0, 4);
    PutLe(directory, zip64 ? 0xFFFFFFFF : at, 4);
    directory.insert(directory.end(), m.name.begin(), m.name.end());
    if (zip64) {
      PutLe(directory, 1, 2), PutLe(directory, 24, 2);
      PutLe(directory, m.data.size(), 8), PutLe(directory, packed.size(), 8), PutLe(directory, at, 8);
    }
  }
  if (apkSigned) {
    const std::string_view magic = "APK Sig Block 42";
    const uint64_t blockSize = 8 + 4 + 200 + 8 + magic.size();
    PutLe(out, blockSize, 8), PutLe(out, 4 + 200, 8), PutLe(out, 0x7109871A, 4);
    out.insert(out.end(), 200, 0x5A);
    PutLe(out, blockSize, 8);
    out.insert(out.end(), magic.begin(), magic.end());
  }
  const uint64_t directoryAt = out.size();
  out.insert(out.end(), directory.begin(), directory.end());
  if (zip64) {
    const uint64_t recordAt = out.size();
    PutLe(out, 0x06064B50, 4), PutLe(out, 44, 8), PutLe(out, 45, 2), PutLe(out, 45, 2), PutLe(out, 0, 4);
    PutLe(out, 0, 4), PutLe(out, members.size(), 8), PutLe(out, members.size(), 8);
    PutLe(out, directory.size(), 8), PutLe(out, directoryAt, 8);
    PutLe(out, 0x07064B50, 4), PutLe(out, 0, 4), PutLe(out, recordAt, 8), PutLe(out, 1, 4);
  }
  PutLe(out, 0x06054B50, 4), PutLe(out, 0, 2), PutLe(out, 0, 2);
  PutLe(out, zip64 ? 0xFFFF : members.size(), 2), PutLe(out, zip64 ? 0xFFFF : members.size(), 2);
  PutLe(out, zip64 ? 0xFFFFFFFF : directory.size(), 4), PutLe(out, zip64 ? 0xFFFFFFFF : directoryAt, 4);
  PutLe(out, comment.size(), 2);
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

std::vector<uint8_t> Counting(size_t size, uint8_t step) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * step + 3) % 251);
  return bytes;
}

// A ZIP ends where its structure ends, however far that lies and whatever it
// stores: a picture stored at a sector boundary inside it does not end it.
TEST(IdentifyCarvedFile, ZipEndsAfterItsEndRecordAndComment) {
  std::vector<uint8_t> picture(kJfif.begin(), kJfif.end());
  picture.resize(3000, 0x22);
  std::vector<uint8_t> bigPicture(kJfif.begin(), kJfif.end());
  const std::vector<uint8_t> body = Counting(70000, 13);
  bigPicture.insert(bigPicture.end(), body.begin(), body.end());
  const std::vector<uint8_t> text = Counting(150000, 7);
  std::vector<uint8_t> noise(100000);
  uint32_t seed = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    bool zip64;
    bool apkSigned = false;
  };
  const Case cases[] = {
      {"stored picture aligned to a sector, stored data beyond one read-ahead chunk",
       {{"a.jpg", picture, false, false, 4096}, {"b.bin", Counting(90000, 11)}},
       false},
      {"deflated and streamed with data descriptors, ZIP64 end records",
       {{"a.txt", text, true, true}, {"b.jpg", picture, false, false, 512}, {"c.bin", noise, true, true}},
       true},
      {"ZIP64 sizes in the local headers", {{"a.jpg", bigPicture, false, false, 512}}, true},
      {"an APK: aligned stored picture, signing block before the central directory",
       {{"res/a.jpg", bigPicture, false, false, 4096}, {"classes.dex", text, true, false}},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> zip = MakeZip(c.members, c.zip64, "archive comment", c.apkSigned);
    auto image = Filler((zip.size() + 511) / 512 + 8);
    std::copy(zip.begin(), zip.end(), image.begin());
    // Junk in its last sector, then another picture right after it.
    Put(image, (zip.size() + 511) / 512 * 512, kJfif);
    CountingSource source(image);
    CarveContext context;
    const Result r = Identify(context, source, image, 0);
    ASSERT_EQ(r.code, kSuccess);
    EXPECT_EQ(r.file.type, CarveType::kZip);
    EXPECT_EQ(r.file.length, zip.size());
  }
}

// A Matroska stream written live: the Segment and its Clusters of unknown
// size. It ends after the last element of its last Cluster, or after the
// elements that follow the Clusters, not at the next file.
TEST(IdentifyCarvedFile, LiveMatroskaEndsAfterItsLastElement) {
  auto element = [](std::vector<uint8_t>& out, uint32_t id, size_t size, uint8_t fill) {
    for (int shift = 24; shift >= 0; shift -= 8)
      if ((id >> shift) != 0) out.push_back(static_cast<uint8_t>(id >> shift));
    out.push_back(0x10);  // a 4-byte size
    out.push_back(static_cast<uint8_t>(size >> 16)), out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), size, fill);
  };
  auto unknownSize = [](std::vector<uint8_t>& out, std::string_view id) {
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  };
  auto stream = [&](bool cues) {
    std::vector<uint8_t> out = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x6B};  // EBML, DocType "k"
    unknownSize(out, "\x18\x53\x80\x67"sv);
    element(out, 0x1549A966, 40, 0x00);  // Info
    for (int cluster = 0; cluster < 3; ++cluster) {
      unknownSize(out, "\x1F\x43\xB6\x75"sv);
      element(out, 0xE7, 2, 0x01);  // Timestamp
      for (int block = 0; block < 6; ++block) element(out, 0xA3, 5000, static_cast<uint8_t>(0x30 + block));
    }
    if (cues) element(out, 0x1C53BB6B, 300, 0x05);
    return out;
  };
  for (const bool cues : {false, true}) {
    SCOPED_TRACE(cues ? "Cues after the Clusters" : "ends with a Cluster");
    const std::vector<uint8_t> mkv = stream(cues);
    auto image = Filler((mkv.size() + 511) / 512 + 8);
    std::copy(mkv.begin(), mkv.end(), image.begin());
    Put(image, ((mkv.size() + 511) / 512 + 4) * 512, kJfif);
    CountingSource source(image);
    CarveContext context;
    const Result r = Identify(context, source, image, 0);
    ASSERT_EQ(r.code, kSuccess);
    EXPECT_EQ(r.file.type, CarveType::kMatroska);
    EXPECT_EQ(r.file.length, mkv.size());
  }
}

TEST(IdentifyCarvedFile, GifWithoutTrailerIsCutAtTheLimit) {
  std::vector<uint8_t> head(512, 0x11);
  Put(head, 0, "GIF89a");
  constexpr uint64_t kLimit = 0x8000000;
  const test::GeneratedSource device(head, kLimit / 512 + 300, 0x11);
  CarveContext context;
  std::vector<uint8_t> sector(head);
  CarvedFile file;
  ASSERT_EQ(IdentifyCarvedFile(context, device, sector, 0, {}, file), kSuccess);
  EXPECT_EQ(file.length, kLimit + 512);
}

TEST(IdentifyCarvedFile, ProgressIsReportedAndCanStopTheMeasuring) {
  auto image = Filler(600);
  Put(image, 0, "II\x2A\x00"sv);
  CountingSource source(image);
  CarveContext context;
  std::vector<std::pair<int32_t, uint64_t>> reports;
  int32_t answer = 0;
  context.SetProgressCallback(
      [&](int32_t percent, int32_t scale, int32_t, uint64_t done, uint64_t total, uint64_t found) {
        EXPECT_EQ(scale, 90);
        EXPECT_EQ(total, 1000u);
        EXPECT_EQ(found, 7u);
        reports.emplace_back(percent, done);
        return answer;
      },
      90);
  const CarveProgress progress{500, 1000, -1, 7};
  Result r = Identify(context, source, image, 0, progress);
  ASSERT_EQ(r.code, kSuccess);
  EXPECT_EQ(r.file.length, 600u * 512);
  ASSERT_EQ(reports.size(), 5u);  // 599 sectors in chunks of 128
  EXPECT_EQ(reports[0], std::make_pair(500 * 0 + (500 + 128) * 100 / 1000 + 10, uint64_t{628}));

  reports.clear();
  answer = kScanStopCode;
  r = Identify(context, source, image, 0, progress);
  EXPECT_EQ(r.code, kScanStopCode);
  EXPECT_EQ(r.file.Name(), "0.tif");
  EXPECT_EQ(r.file.length, 512u) << "stopped before the first chunk counted";
  EXPECT_EQ(reports.size(), 1u);

  answer = 1;  // any other answer ends the measuring but keeps the file
  EXPECT_EQ(Identify(context, source, image, 0, progress).code, kSuccess);
}

// A walk over the format's structure reads through the same look-ahead: it
// reports progress as it reads and stops when the user cancels.
TEST(IdentifyCarvedFile, StructureWalksReportProgressAndStopOnCancel) {
  auto image = Filler(600);
  Put(image, 0, kJfif);                      // SOI and a 16-byte APP0 segment
  Put(image, 20, "\xFF\xDA\x00\x02"sv);    // a scan, then entropy-coded data
  Put(image, 600 * 512 - 2, "\xFF\xD9"sv);
  CountingSource source(image);
  CarveContext context;
  int reports = 0;
  int32_t answer = 0;
  context.SetProgressCallback([&](int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t) {
    ++reports;
    return answer;
  }, 90);
  Result r = Identify(context, source, image, 0, {0, 1000, -1, 0});
  ASSERT_EQ(r.code, kSuccess);
  EXPECT_EQ(r.file.length, 600u * 512);
  EXPECT_GE(reports, 5);  // 600 sectors in windows of 128

  reports = 0;
  answer = kScanStopCode;
  r = Identify(context, source, image, 0, {0, 1000, -1, 0});
  EXPECT_EQ(r.code, kScanStopCode);
  EXPECT_EQ(r.file.length, 512u);
  EXPECT_EQ(reports, 1);
}

// A compound file ends after the highest sector that its FAT uses; the FAT's
// second sector, all free, adds nothing.
TEST(IdentifyCarvedFile, CompoundFileEndsAtItsHighestUsedSector) {
  auto image = Filler(300, 0);
  Put(image, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) image[at + b] = static_cast<uint8_t>(v >> (8 * b));
  };
  image[30] = 9;              // 512-byte sectors
  put32(44, 2);               // two FAT sectors
  put32(48, 2);               // the directory in sector 2
  put32(68, 0xFFFFFFFE);      // no DIFAT sectors
  put32(76, 0), put32(80, 1);  // FAT sectors 0 and 1
  std::fill(image.begin() + 512, image.begin() + 3 * 512, 0xFF);
  put32(512 + 0, 0xFFFFFFFD), put32(512 + 4, 0xFFFFFFFD);  // the FAT itself
  put32(512 + 8, 0xFFFFFFFE);                              // the directory
  for (uint32_t n = 3; n < 6; ++n) put32(512 + 4 * n, n + 1);
  put32(512 + 24, 0xFFFFFFFE);  // a stream in sectors 3 to 6
  CountingSource source(image);
  CarveContext context;
  EXPECT_EQ(Identify(context, source, image, 0).file.length, (6u + 2) * 512);
}

}  // namespace
}  // namespace selvane
