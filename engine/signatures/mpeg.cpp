// MPEG program and elementary streams, MPEG audio frames, transport streams
// (188-byte packets) and BDAV streams (192-byte packets).
#include <algorithm>

#include <cstring>

#include "engine/signatures/file_walk.h"
#include "engine/signatures/mpeg_audio_frame.h"
#include "engine/signatures/signature_families.h"

namespace selvane {
namespace {

using namespace std::literals;

constexpr size_t kTsPacket = 188;
constexpr size_t kTsProbeBytes = 4096;
constexpr size_t kTsProbePackets = 22;

bool HasWithin32(const ByteReader& r, Pattern pattern) {
  const auto head = r.bytes().first(std::min<size_t>(32, r.size()));
  return FindFirst(head, pattern) != kNotFound;
}

CarveType DetectMpeg(ByteReader r, CarveContext&) {
  if (r.size() < 16) return CarveType::kNone;
  if (r.Equals(0, "\x00\x00\x01\xBA"sv) && HasWithin32(r, "\x00\x00\x01\xBB"sv)) return CarveType::kMpeg;
  if (r.Equals(0, "\x00\x00\x01\xB3"sv) && HasWithin32(r, "\x00\x00\x01\xB8"sv)) return CarveType::kMpeg;
  return CarveType::kNone;
}

// Frames that must follow one another before a header that is not the classic
// layer II one counts as the start of an MPEG audio stream.
constexpr int kConfirmFrames = 4;
constexpr size_t kConfirmBytes = 12288;  // four of the longest frames

CarveType DetectMpegAudio(ByteReader r, CarveContext& context) {
  if (r.size() < 4) return CarveType::kNone;
  if (r.Equals(0, "\xFF\xFD\xE4\x00"sv)) return CarveType::kMpegAudio;
  const auto first = ParseMpegAudioFrame(r, 0);
  if (!first) return CarveType::kNone;
  // A cheap look at the next header when it lies in this sector.
  if (first->length + 4 <= r.size()) {
    const auto second = ParseMpegAudioFrame(r, first->length);
    if (!second || !first->SameStream(*second)) return CarveType::kNone;
  }
  if (context.source == nullptr) return CarveType::kNone;
  const uint32_t sectorSize = context.sectorSize;
  const uint64_t total = context.source->TotalSectors();
  if (context.sectorUnderTest >= total) return CarveType::kNone;
  const uint32_t count = static_cast<uint32_t>(
      std::min<uint64_t>((kConfirmBytes + sectorSize - 1) / sectorSize, total - context.sectorUnderTest));
  auto buffer = context.DetectorBuffer(size_t{count} * sectorSize);
  uint32_t got = 0;
  context.source->Read(context.sectorUnderTest, count, buffer.data(), got);
  const ByteReader ahead(buffer.first(size_t{got} * sectorSize));
  size_t offset = 0;
  for (int frames = 0; frames < kConfirmFrames; ++frames) {
    const auto frame = ParseMpegAudioFrame(ahead, offset);
    if (!frame || !first->SameStream(*frame)) return CarveType::kNone;
    offset += frame->length;
  }
  return CarveType::kMpegAudio;
}

CarveType DetectTransportStream(ByteReader r, CarveContext& context) {
  if (r.size() < kTsPacket) return CarveType::kNone;
  if (r.U8(0) != 'G' || (r.U8(1) == 0 && r.U8(2) == 0 && r.U8(3) == 0)) return CarveType::kNone;
  for (size_t pos = 0; pos < r.size(); pos += kTsPacket)
    if (r.U8(pos) != 'G') return CarveType::kNone;

  // The stream goes on for a few more packets.
  const uint32_t sectorSize = context.sectorSize;
  const uint32_t probeSectors = static_cast<uint32_t>((kTsProbeBytes + sectorSize - 1) / sectorSize);
  auto probe = context.DetectorBuffer(size_t{probeSectors} * sectorSize);
  if (!context.ReadFull(context.sectorUnderTest, probeSectors, probe)) return CarveType::kNone;
  for (size_t k = 0; k < kTsProbePackets; ++k)
    if (probe[k * kTsPacket] != 'G') return CarveType::kNone;

  if (context.tsCheck) {
    // Not the continuation of a stream: the sector before holds no packet start
    // on the grid that would lead into this one.
    if (context.sectorUnderTest == 0) return CarveType::kNone;
    auto before = probe.first(sectorSize);
    if (!context.ReadFull(context.sectorUnderTest - 1, 1, before)) return CarveType::kNone;
    for (size_t j = 1; j <= sectorSize / kTsPacket; ++j)
      if (before[sectorSize - kTsPacket * j] == 'G') return CarveType::kNone;
    if (context.InsideTsRange(context.candidateStart)) return CarveType::kNone;
  }
  return CarveType::kTransportStream;
}

constexpr size_t kBdavPacket = 192;
constexpr size_t kBdavSync = 4;  // 'G' follows the 4-byte arrival time stamp

// A packet that can belong to a BDAV stream: 'G' after the time stamp, the
// copy-permission bits of the time stamp clear, and an adaptation field
// control other than the reserved 00.
bool IsBdavPacket(const ByteReader& r, size_t at) {
  return r.U8(at + kBdavSync) == 'G' && (r.U8(at) & 0xC0) == 0 && (r.U8(at + kBdavSync + 3) & 0x30) != 0;
}

CarveType DetectBdavStream(ByteReader r, CarveContext& context) {
  if (r.size() < 16) return CarveType::kNone;
  const bool timestamped = r.U32(0) != 0;
  if (timestamped && context.mtsActive) return CarveType::kNone;
  // A Blu-ray stream that opens with its program association table.
  if (r.Equals(8, "\x00\x00\xB0\x11\x00\x00\xC1\x00"sv)) return CarveType::kBdavStream;

  // Any other first packet: the 192-byte grid holds in this sector, goes on
  // for a few more packets, and does not lead in from the sector before.
  if (context.mtsActive || context.source == nullptr) return CarveType::kNone;
  for (size_t at = 0; at + kBdavSync + 4 <= r.size(); at += kBdavPacket)
    if (!IsBdavPacket(r, at)) return CarveType::kNone;
  const uint32_t sectorSize = context.sectorSize;
  const uint32_t probeSectors = static_cast<uint32_t>((kTsProbePackets * kBdavPacket + sectorSize - 1) / sectorSize);
  auto probe = context.DetectorBuffer(size_t{probeSectors} * sectorSize);
  if (!context.ReadFull(context.sectorUnderTest, probeSectors, probe)) return CarveType::kNone;
  const ByteReader ahead(probe);
  for (size_t k = 0; k + 1 < kTsProbePackets; ++k)
    if (!IsBdavPacket(ahead, k * kBdavPacket)) return CarveType::kNone;
  if (context.sectorUnderTest != 0) {
    auto before = probe.first(sectorSize);
    if (!context.ReadFull(context.sectorUnderTest - 1, 1, before)) return CarveType::kNone;
    for (size_t j = 1; j * kBdavPacket <= sectorSize; ++j)
      if (before[sectorSize - kBdavPacket * j + kBdavSync] == 'G') return CarveType::kNone;
  }
  return CarveType::kBdavStream;
}

class MpegEnd final : public EndTest {
 public:
  MpegEnd(Pattern marker, uint32_t sectorSize) : marker_(marker), sectorSize_(sectorSize) {}
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t beforeCut) override {
    // A marker after the next file start is that file's, not this one's.
    chunk = chunk.first(beforeCut);
    const size_t pos = FindFirstZeroTailed(chunk, marker_, sectorSize_);
    if (pos == kNotFound) return std::nullopt;
    return base + pos + marker_.size();
  }

 private:
  Pattern marker_;
  uint32_t sectorSize_;
};

// The first position on the 188-byte packet grid, after the first sector, that
// holds no packet start.
class PacketGridEnd final : public EndTest {
 public:
  explicit PacketGridEnd(uint32_t sectorSize) : next_(sectorSize - sectorSize % kTsPacket + kTsPacket) {}
  std::optional<uint64_t> operator()(std::span<const uint8_t> chunk, uint64_t base, size_t /*beforeCut*/) override {
    for (; next_ < base + chunk.size(); next_ += kTsPacket) {
      if (next_ < base) continue;
      if (chunk[next_ - base] != 'G') return next_;
    }
    return std::nullopt;
  }

 private:
  uint64_t next_;
};

// Pack by pack and packet by packet (their lengths) to the program end code
// 00 00 01 B9. A stream without one ends after its last whole packet.
std::optional<uint64_t> WalkProgramStream(FileWalk& walk) {
  uint64_t offset = 0;
  uint64_t lastPackEnd = 0;
  while (true) {
    if (offset > walk.limit()) return std::nullopt;  // a packet cut by the end of the source
    const ByteReader head = walk.UpTo(offset, 16);
    if (head.size() < 4 || !head.Equals(0, "\x00\x00\x01"sv)) {
      if (walk.cancelled() || lastPackEnd == 0) return std::nullopt;
      return offset;
    }
    const uint8_t code = head.U8(3);
    if (code == 0xB9) return offset + 4;
    if (head.size() < 14) break;  // no room for a pack header or a packet's length
    if (code == 0xBA) {
      if ((head.U8(4) & 0xC0) == 0x40) {
        offset += 14 + (head.U8(13) & 7);  // MPEG-2 pack header and its stuffing
      } else if ((head.U8(4) & 0xF0) == 0x20) {
        offset += 12;  // MPEG-1
      } else {
        return std::nullopt;
      }
      lastPackEnd = offset;
      continue;
    }
    if (code < 0xBB) {
      if (walk.cancelled() || lastPackEnd == 0) return std::nullopt;
      return offset;
    }
    offset += 6 + uint64_t{head.Be16(4)};  // system header or PES packet
  }
  if (walk.cancelled() || lastPackEnd == 0) return std::nullopt;
  return offset;
}

// An elementary video stream has no lengths: start code by start code to the
// sequence end code 00 00 01 B7. Start codes follow each other closely (a slice
// per row), so a long stretch without one is not video.
std::optional<uint64_t> WalkVideoStream(FileWalk& walk) {
  constexpr uint64_t kMaxGap = 1 << 20;
  uint64_t offset = 4;
  uint64_t lastCode = 0;
  while (offset - lastCode <= kMaxGap) {
    const auto bytes = walk.From(offset);
    if (bytes.size() < 4) {
      const ByteReader tail = walk.Bytes(offset, 4);
      if (tail.size() != 4) return std::nullopt;
      continue;
    }
    const void* hit = memmem(bytes.data(), bytes.size(), "\x00\x00\x01", 3);
    if (hit == nullptr) {
      offset += bytes.size() - 2;
      continue;
    }
    offset += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes.data());
    const ByteReader code = walk.Bytes(offset, 4);
    if (code.size() != 4) return std::nullopt;
    const uint8_t id = code.U8(3);
    if (id == 0xB7) return offset + 4;
    // picture, slices, user data, sequence header, extension, group of pictures
    if (!(id <= 0xAF || id == 0xB2 || id == 0xB3 || id == 0xB5 || id == 0xB8)) return std::nullopt;
    lastCode = offset;
    offset += 3;
  }
  return std::nullopt;
}

}  // namespace

uint64_t MeasureMpeg(ByteReader r, CarveContext& context) {
  const bool video = r.Equals(0, "\x00\x00\x01\xB3"sv);
  FileWalk walk(context, k6GiB + context.sectorSize);
  return WalkedOr(context, walk, video ? WalkVideoStream(walk) : WalkProgramStream(walk), [&] {
    const Pattern marker = video ? "\x00\x00\x01\xB7"sv : "\x00\x00\x01\xB9"sv;
    MpegEnd end(marker, context.sectorSize);
    return ScanAhead(context, r.bytes(), {.limit = k6GiB, .kind = EndKind::kStopping, .sameKind = CarveType::kMpeg},
                     &end);
  });
}

uint64_t MeasureMpegAudio(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k256MiB + context.sectorSize);
  const MpegAudioRun run = WalkMpegAudioFrames(walk, 0);
  if (run.frames != 0) return MpegAudioTagsEnd(walk, run.end);
  if (walk.cancelled()) return context.sectorSize;
  return ScanAhead(context, r.bytes(), {.limit = k256MiB, .sameKind = CarveType::kMpegAudio}, nullptr);
}

// Packet by packet on the 192-byte grid; the stream ends before the first
// position that holds no packet.
uint64_t MeasureBdavStream(ByteReader r, CarveContext& context) {
  FileWalk walk(context, k6GiB + context.sectorSize);
  uint64_t offset = 0;
  while (true) {
    const ByteReader packet = walk.Bytes(offset, kBdavPacket);
    if (packet.size() != kBdavPacket || !IsBdavPacket(packet, 0)) break;
    offset += kBdavPacket;
  }
  return WalkedOr(context, walk, offset == 0 ? std::nullopt : std::optional<uint64_t>(offset),
                  [&] { return MeasureToNextFile<k6GiB>(r, context); });
}

uint64_t MeasureTransportStream(ByteReader r, CarveContext& context) {
  PacketGridEnd end(context.sectorSize);
  // Once the grid breaks the stream cannot reach further, so the loop stops there.
  const uint64_t length = ScanAhead(
      context, r.bytes(), {.limit = k64GiB, .kind = EndKind::kStopping, .markerYieldsToCut = true}, &end);
  const uint64_t sectors = (length + context.sectorSize - 1) / context.sectorSize;
  context.tsRanges.push_back({context.candidateStart, context.candidateStart + std::max<uint64_t>(sectors, 1) - 1});
  return length;
}

extern const AnchoredDetector kMpegDetector{DetectMpeg, {{{0, 0x00}}}, 1};
extern const AnchoredDetector kMpegAudioDetector{DetectMpegAudio, {{{0, 0xFF}}}, 1};
extern const AnchoredDetector kTransportStreamDetector{DetectTransportStream, {{{0, 'G'}}}, 1};
extern const AnchoredDetector kBdavStreamDetector{DetectBdavStream, {{{10, 0xB0}, {4, 'G'}}}, 2};

}  // namespace selvane
