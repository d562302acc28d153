// Chooses and opens the engine for a volume: reads its first 16 KiB, classifies
// them, and returns an engine already opened on the source, or why there is none.
#pragma once

#include <memory>
#include <string>

#include "engine/recovery_parse.h"

namespace selvane {

class CProfessionalRecovery;
class CScanHistory;

// Where the engine made keeps its logs, as its caller decides it. A fast
// engine writes its log into (or reopens it from) `folder`; the deep scan
// finds an earlier scan of its source, begins a new scan folder and remembers
// how far its walk got in `history`, or reopens its logs from `folder`.
struct ScanFolders {
  std::string folder;
  CScanHistory* history = nullptr;
};

// An engine made and opened by the factory, or the reason there is none.
struct OpenedEngine {
  std::unique_ptr<IFileRecoveryParse> engine;
  // The same engine when it is the deep scan (Professional mode), for the
  // callers that resume it, read its checkpoints or remove its duplicates.
  CProfessionalRecovery* deepScan = nullptr;
  // 0 when the engine opened its source. Without an engine: the error of
  // opening the source, kReadFault when its first 16 KiB cannot be read, or
  // kUnrecognizedVolume when Fast mode has no engine for what it holds. With
  // an engine whose opening failed: that error (its Scan reports it too).
  ResultCode result = kSuccess;
};

// The partition at an absolute sector of drive N. Professional mode always gives
// the deep scan; Fast mode gives the deleted-file engine of the file system, an
// empty engine for ext, and none for an unknown volume. Professional mode
// without a history gives none (kInvalidParameter).
OpenedEngine OpenRecoveryForDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t sourceId,
                                 ScanMode mode, const ScanFolders& folders);
// The same for a raw image file (volume at byte 0).
OpenedEngine OpenRecoveryForImage(const std::string& imagePath, uint16_t imageNumber, ScanMode mode,
                                  const ScanFolders& folders);

// The engine alone, as the windows ask for it: none when there is no engine
// (an engine whose opening failed is still returned; its Scan reports the error).
std::unique_ptr<IFileRecoveryParse> CreateRecoveryForDisk(int32_t driveNumber, uint64_t firstSector,
                                                          uint64_t sectorCount, uint16_t sourceId, ScanMode mode,
                                                          const ScanFolders& folders);
std::unique_ptr<IFileRecoveryParse> CreateRecoveryForImage(const std::string& imagePath, uint16_t imageNumber,
                                                           ScanMode mode, const ScanFolders& folders);

// The engine of an earlier scan of a partition or an image, reopened on the
// logs that scan wrote into `folders.folder` (a scan folder the caller found
// in the history), without scanning and without looking into or changing the
// scan history (the deep scan is made with `folders.history` all the same). In
// Fast mode that is the deleted-file engine of the volume's file system, in
// Professional mode the deep scan. No engine when the source cannot be read or
// holds no file system of a fast engine, or the logs cannot be reopened
// (kPathNotFound: no such scan folder; kFileNotFound: no log in it).
OpenedEngine ReopenScanOfDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t sourceId,
                              ScanMode mode, const ScanFolders& folders);
OpenedEngine ReopenScanOfImage(const std::string& imagePath, uint16_t imageNumber, ScanMode mode,
                               const ScanFolders& folders);

// The engine for a classified volume, not yet opened, working in `folders`;
// none when the mode has no engine for that kind.
std::unique_ptr<IFileRecoveryParse> MakeEngine(FileSystemKind kind, ScanMode mode, const ScanFolders& folders);

}  // namespace selvane
