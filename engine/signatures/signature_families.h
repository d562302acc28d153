// The detectors and size rules that the format families define (one .cpp file
// per family) and table.cpp puts in order.
#pragma once

#include "engine/signatures/signature_rules.h"

namespace selvane {

inline constexpr uint64_t k128MiB = 0x8000000ull;
inline constexpr uint64_t k256MiB = 0x10000000ull;
inline constexpr uint64_t k1GiB = 0x40000000ull;
inline constexpr uint64_t k2GiB = 0x80000000ull;
inline constexpr uint64_t k4GiB = 0x100000000ull;
inline constexpr uint64_t k6GiB = 0x180000000ull;
inline constexpr uint64_t k64GiB = 0x1000000000ull;
// Compound files and Office packages: one byte under 128 MiB.
inline constexpr uint64_t kOfficeLimit = 0x7FFFFFFull;

// Size rule of the formats whose end is not marked: the file ends where the
// next file or file-system structure begins, or at the limit.
template <uint64_t Limit>
uint64_t MeasureToNextFile(ByteReader sector, CarveContext& context) {
  return ScanAhead(context, sector.bytes(), {.limit = Limit}, nullptr);
}

// mpeg.cpp
extern const AnchoredDetector kMpegDetector;
extern const AnchoredDetector kMpegAudioDetector;
extern const AnchoredDetector kTransportStreamDetector;
extern const AnchoredDetector kBdavStreamDetector;
uint64_t MeasureMpeg(ByteReader sector, CarveContext& context);
uint64_t MeasureTransportStream(ByteReader sector, CarveContext& context);
uint64_t MeasureMpegAudio(ByteReader sector, CarveContext& context);
uint64_t MeasureBdavStream(ByteReader sector, CarveContext& context);

// The end of the APE and ID3v1 tags that directly follow MPEG audio frames
// ending at `end` (audio.cpp).
class FileWalk;
uint64_t MpegAudioTagsEnd(FileWalk& walk, uint64_t end);

// isobmff.cpp
extern const AnchoredDetector kMp4Detector;
extern const AnchoredDetector k3gppDetector;
extern const AnchoredDetector kQuickTimeDetector;
uint64_t MeasureMp4(ByteReader sector, CarveContext& context);
uint64_t MeasureIsoMedia(ByteReader sector, CarveContext& context);

// video.cpp: RealMedia, ASF, Matroska, MXF
extern const AnchoredDetector kRealMediaDetector;
extern const AnchoredDetector kAsfDetector;
extern const AnchoredDetector kMatroskaDetector;
extern const AnchoredDetector kMxfDetector;
uint64_t MeasureRealMedia(ByteReader sector, CarveContext& context);
uint64_t MeasureAsf(ByteReader sector, CarveContext& context);
uint64_t MeasureMatroska(ByteReader sector, CarveContext& context);
uint64_t MeasureMxf(ByteReader sector, CarveContext& context);

// flash.cpp: SWF, FLV, FLA
extern const AnchoredDetector kSwfDetector;
extern const AnchoredDetector kFlvDetector;
extern const AnchoredDetector kFlaDetector;
uint64_t MeasureSwf(ByteReader sector, CarveContext& context);
uint64_t MeasureFlv(ByteReader sector, CarveContext& context);

// riff.cpp: AVI, WAVE
extern const AnchoredDetector kAviDetector;
extern const AnchoredDetector kWaveDetector;
uint64_t MeasureRiff(ByteReader sector, CarveContext& context);

// audio.cpp: MP3, MIDI, Monkey's Audio, SMAF
extern const AnchoredDetector kMp3Detector;
extern const AnchoredDetector kMidiDetector;
extern const AnchoredDetector kMonkeysAudioDetector;
extern const AnchoredDetector kSmafDetector;
uint64_t MeasureMp3(ByteReader sector, CarveContext& context);
uint64_t MeasureMidi(ByteReader sector, CarveContext& context);
uint64_t MeasureMonkeysAudio(ByteReader sector, CarveContext& context);
uint64_t MeasureSmaf(ByteReader sector, CarveContext& context);

// jpeg.cpp
extern const AnchoredDetector kJpegDetector;
uint64_t MeasureJpeg(ByteReader sector, CarveContext& context);

// png.cpp
extern const AnchoredDetector kPngDetector;
uint64_t MeasurePng(ByteReader sector, CarveContext& context);

// images.cpp: GIF, BMP, PSD, TIFF, icons
extern const AnchoredDetector kGifDetector;
extern const AnchoredDetector kBmpDetector;
extern const AnchoredDetector kPsdDetector;
extern const AnchoredDetector kTiffDetector;
extern const AnchoredDetector kIconDetector;
uint64_t MeasureGif(ByteReader sector, CarveContext& context);
uint64_t MeasureBmp(ByteReader sector, CarveContext& context);
uint64_t MeasureIcon(ByteReader sector, CarveContext& context);
uint64_t MeasureTiff(ByteReader sector, CarveContext& context);
uint64_t MeasurePsd(ByteReader sector, CarveContext& context);

// compound.cpp
extern const AnchoredDetector kCompoundDetector;
uint64_t MeasureCompoundFile(ByteReader sector, CarveContext& context);

// package.cpp: Office packages and ZIP
extern const AnchoredDetector kPackageDetector;
extern const AnchoredDetector kZipDetector;
uint64_t MeasurePackage(ByteReader sector, CarveContext& context);
uint64_t MeasureZip(ByteReader sector, CarveContext& context);

// pdf.cpp
extern const AnchoredDetector kPdfDetector;
uint64_t MeasurePdf(ByteReader sector, CarveContext& context);

// archives.cpp: gzip, 7-Zip, RAR, cabinet
extern const AnchoredDetector kGzipDetector;
extern const AnchoredDetector kSevenZipDetector;
extern const AnchoredDetector kRarDetector;
extern const AnchoredDetector kCabinetDetector;
uint64_t MeasureGzip(ByteReader sector, CarveContext& context);
uint64_t MeasureSevenZip(ByteReader sector, CarveContext& context);
uint64_t MeasureRar(ByteReader sector, CarveContext& context);
uint64_t MeasureCabinet(ByteReader sector, CarveContext& context);

// executable.cpp
extern const AnchoredDetector kExecutableDetector;
uint64_t MeasurePe(ByteReader sector, CarveContext& context);

// stores.cpp: disk image backups, SQLite, Outlook Express and Outlook stores
extern const AnchoredDetector kDiskImageBackupDetector;
extern const AnchoredDetector kSqliteDetector;
extern const AnchoredDetector kDbxDetector;
extern const AnchoredDetector kPstDetector;
uint64_t MeasureSqlite(ByteReader sector, CarveContext& context);

// font.cpp
extern const AnchoredDetector kTrueTypeDetector;
uint64_t MeasureTrueType(ByteReader sector, CarveContext& context);

}  // namespace selvane
