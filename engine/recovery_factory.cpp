/*
 * Picks and opens a recovery engine for a disk partition or an image file. It first reads the
 * volume's first kProbeBytes; in professional mode the result is a deep scan whatever the volume
 * holds, otherwise the fast engine that ClassifyVolume names. OpenRecoveryFor* report the open
 * result in an OpenedEngine, while CreateRecoveryFor* keep only the engine, and the deep scan
 * itself calls these in fast mode to make its deleted-file engine. ReopenScanOf* open the source
 * the same way, then reopen an earlier scan's logs from a folder, and hand back no engine when any
 * step fails.
 */
#include "engine/recovery_factory.h"

#include <filesystem>
#include <functional>
#include <vector>

#include "engine/fast_exfat_recovery.h"
#include "engine/fast_ext_recovery.h"
#include "engine/fast_fat_recovery.h"
#include "engine/fast_ntfs_recovery.h"
#include "engine/file_system_probes.h"
#include "engine/professional_recovery.h"
#include "results/scan_log.h"
#include "storage/disk_device.h"
#include "storage/partition_mounts.h"

namespace selvane {
namespace {

// The deep scan, keeping its folders in `history`; it runs the fast engine of
// the volume first and makes it through this factory (that engine is given
// its folder when the deep scan has chosen one).
std::unique_ptr<CProfessionalRecovery> MakeDeepScan(CScanHistory& history) {
  // Both makers always pass ScanMode::Fast, so MakeEngine never builds a second deep scan from
  // inside one. The empty folders carry no history and no scan folder.
  FastEngineMaker fast;
  fast.forDisk = [](int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t sourceId) {
    return CreateRecoveryForDisk(driveNumber, firstSector, sectorCount, sourceId, ScanMode::Fast, {});
  };
  fast.forImage = [](const std::string& imagePath, uint16_t imageNumber) {
    return CreateRecoveryForImage(imagePath, imageNumber, ScanMode::Fast, {});
  };
  return std::make_unique<CProfessionalRecovery>(std::move(fast), history);
}

// The deep scan as an opened-engine result, not yet opened; none without a history.
OpenedEngine UnopenedDeepScan(const ScanFolders& folders) {
  OpenedEngine made;
  // The deep scan keeps a reference to the history, so it cannot be built without one. The caller
  // then gets kInvalidParameter and no engine.
  if (!folders.history) {
    made.result = kInvalidParameter;
    return made;
  }
  auto deep = MakeDeepScan(*folders.history);
  // deepScan points at the object that engine owns and is valid only while engine holds it;
  // Reopened clears the two together.
  made.deepScan = deep.get();
  made.engine = std::move(deep);
  return made;
}

// The engine for the volume whose first bytes are `head`, opened by `open`.
OpenedEngine OpenOnHead(std::span<const uint8_t> head, ScanMode mode, const ScanFolders& folders,
                        const std::function<ResultCode(IFileRecoveryParse&)>& open) {
  OpenedEngine made;
  if (mode == ScanMode::Professional) {
    made = UnopenedDeepScan(folders);
    if (!made.engine) return made;
  } else {
    made.engine = MakeEngine(ClassifyVolume(head), mode, folders);
  }
  // An Unknown volume in fast mode yields no engine and kUnrecognizedVolume. Otherwise this is the
  // open call's result, and the engine is kept even when that open failed.
  made.result = made.engine ? open(*made.engine) : kUnrecognizedVolume;
  return made;
}

}  // namespace

std::unique_ptr<IFileRecoveryParse> MakeEngine(FileSystemKind kind, ScanMode mode, const ScanFolders& folders) {
  // The deep scan whatever the volume holds.
  if (mode == ScanMode::Professional) return UnopenedDeepScan(folders).engine;
  std::unique_ptr<IFileRecoveryParse> engine;
  switch (kind) {
    case FileSystemKind::Ext: engine = std::make_unique<CFastExtRecovery>(); break;
    case FileSystemKind::ExFat: engine = std::make_unique<CFastExFatRecovery>(); break;
    case FileSystemKind::Fat: engine = std::make_unique<CFastFatRecovery>(); break;
    case FileSystemKind::Ntfs: engine = std::make_unique<CFastNtfsRecovery>(); break;
    case FileSystemKind::Unknown: break;
  }
  // The Unknown case leaves engine null, so no scan folder is set and null is returned.
  if (engine) engine->SetScanFolder(folders.folder);
  return engine;
}

OpenedEngine OpenRecoveryForDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t sourceId,
                                 ScanMode mode, const ScanFolders& folders) {
  OpenedEngine none;
  DiskDevice drive;
  if (none.result = OpenDriveHandle(driveNumber, drive); none.result != kSuccess) return none;
  // The mounted volume is flushed before its raw sectors are read, so that the probe reads the
  // device rather than data held back by the file system.
  FlushVolume(MountPointOfPartition(driveNumber, firstSector));
  const uint32_t sectorSize = GetDriveSectorSize(drive);

  std::vector<uint8_t> head(kProbeBytes);
  // The byte offset is firstSector * sectorSize; for example, sector 2048 of a 512-byte-sector
  // drive is read at byte 1048576. A short read gives kReadFault and no engine.
  const ssize_t n = drive.handle.ReadAt(head.data(), head.size(), firstSector * sectorSize);
  if (n != static_cast<ssize_t>(head.size())) {
    none.result = kReadFault;
    return none;
  }
  return OpenOnHead(head, mode, folders, [&](IFileRecoveryParse& engine) {
    return engine.OpenPartition(driveNumber, firstSector, sectorCount, sourceId);
  });
}

OpenedEngine OpenRecoveryForImage(const std::string& imagePath, uint16_t imageNumber, ScanMode mode,
                                  const ScanFolders& folders) {
  OpenedEngine none;
  FileHandle image;
  if (none.result = OpenFile(imagePath, OpenMode::ReadOnly, image); none.result != kSuccess) return none;
  std::vector<uint8_t> head(kProbeBytes);
  const ssize_t n = image.ReadAt(head.data(), head.size(), 0);
  if (n != static_cast<ssize_t>(head.size())) {
    none.result = kReadFault;
    return none;
  }
  return OpenOnHead(head, mode, folders,
                    [&](IFileRecoveryParse& engine) { return engine.OpenImage(imagePath, imageNumber); });
}

std::unique_ptr<IFileRecoveryParse> CreateRecoveryForDisk(int32_t driveNumber, uint64_t firstSector,
                                                          uint64_t sectorCount, uint16_t sourceId, ScanMode mode,
                                                          const ScanFolders& folders) {
  // Only the engine is passed on and the open result is dropped. Callers that need the result use
  // OpenRecoveryForDisk.
  return OpenRecoveryForDisk(driveNumber, firstSector, sectorCount, sourceId, mode, folders).engine;
}

std::unique_ptr<IFileRecoveryParse> CreateRecoveryForImage(const std::string& imagePath, uint16_t imageNumber,
                                                           ScanMode mode, const ScanFolders& folders) {
  return OpenRecoveryForImage(imagePath, imageNumber, mode, folders).engine;
}

namespace {

// A fast engine, opened on its source, continues the log of the earlier scan.
ResultCode ReopenFastLog(IFileRecoveryParse& engine, const std::string& folder) {
  std::error_code ec;
  // An empty name or a path that is not a directory gives kPathNotFound; a folder holding no fast
  // log gives kFileNotFound.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return kPathNotFound;
  std::string log;
  if (FindLogFile(kFastLogPrefix, log, folder) != kSuccess || log.empty()) return kFileNotFound;
  engine.SetScanFolder(folder);
  // The log found by its prefix is handed to Scan as the log name, so the engine works on the
  // earlier log instead of starting a new one.
  return engine.Scan(log);
}

// `opened` with its logs reopened by `reopen`; no engine when that fails.
OpenedEngine Reopened(OpenedEngine opened, const std::function<ResultCode(OpenedEngine&)>& reopen) {
  // The reopen step runs only after a successful open. Any failure resets both engine and
  // deepScan, so a caller never holds an engine whose logs were not reopened.
  if (opened.engine && opened.result == kSuccess) opened.result = reopen(opened);
  if (opened.result != kSuccess) {
    opened.engine.reset();
    opened.deepScan = nullptr;
  }
  return opened;
}

}  // namespace

OpenedEngine ReopenScanOfDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t sourceId,
                              ScanMode mode, const ScanFolders& folders) {
  const std::string& folder = folders.folder;
  if (mode == ScanMode::Professional) {
    // The deep scan is not opened beforehand: ReopenPartition opens the source itself, without the
    // history lookup that OpenPartition does.
    return Reopened(UnopenedDeepScan(folders), [&](OpenedEngine& o) {
      return o.deepScan->ReopenPartition(driveNumber, firstSector, sectorCount, sourceId, folder);
    });
  }
  // The fast engine is opened with empty folders, so MakeEngine gives it an empty scan folder;
  // ReopenFastLog then sets the real one before scanning.
  return Reopened(OpenRecoveryForDisk(driveNumber, firstSector, sectorCount, sourceId, mode, {}),
                  [&](OpenedEngine& o) { return ReopenFastLog(*o.engine, folder); });
}

OpenedEngine ReopenScanOfImage(const std::string& imagePath, uint16_t imageNumber, ScanMode mode,
                               const ScanFolders& folders) {
  const std::string& folder = folders.folder;
  if (mode == ScanMode::Professional) {
    return Reopened(UnopenedDeepScan(folders),
                    [&](OpenedEngine& o) { return o.deepScan->ReopenImage(imagePath, imageNumber, folder); });
  }
  return Reopened(OpenRecoveryForImage(imagePath, imageNumber, mode, {}),
                  [&](OpenedEngine& o) { return ReopenFastLog(*o.engine, folder); });
}

}  // namespace selvane
