/*
 * Runs a deep scan of one source, either a drive partition or an image file, by combining a fast
 * deleted-file engine (made through a factory), FAT, exFAT and NTFS engines that rebuild formatted
 * volumes from directory sectors and MFT records found on the way, and a carving engine. Opening
 * resets the source geometry, classifies the volume and opens every engine on the same source. A
 * scan runs the deleted-file phase first, then walks sectors block by block (only free runs when
 * the allocation bitmap loads). Each sector is offered to the file-system engines before carving
 * gets it. The walk's position, the sectors the engines took, a carved range and unreadable ranges
 * are saved to the scan folder and to the scan history, so a later scan can resume. Queries and
 * recovery go to the engine named by each record's engine code, and duplicates are matched by the
 * sector where a record's data starts.
 */
#include "engine/professional_recovery.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>

#include "engine/file_system_probes.h"
#include "engine/ntfs_record.h"
#include "engine/partition_table.h"
#include "platform/byte_reader.h"
#include "platform/state_files.h"
#include "platform/text.h"
#include "results/categories.h"
#include "results/scan_log.h"
#include "storage/partition_mounts.h"

namespace selvane {
namespace {

// Bytes read again for an MFT record that crosses the end of a block.
constexpr uint32_t kRecordReadBytes = 8192;
// Estimate recomputes the time left at most once per this interval, so the figure does not jump
// from block to block.
constexpr auto kEstimateInterval = std::chrono::milliseconds(5000);

// Called only after FoundRecordSize has taken the sector as an MFT record, so the view reads a
// real record header.
bool IsDirectoryRecord(std::span<const uint8_t> sector) { return MftRecordView(sector).IsDirectory(); }

// Codes up to kEngineProExFat count as file-system engines, except carving, whose records have no
// folder path.
bool IsFileSystemEngine(uint32_t code) { return code <= kEngineProExFat && code != kEngineCarving; }

}  // namespace

// The four professional engines are always made here. The deleted-file engine is made only when a
// source is opened and a factory for that kind of source is set, so deleted_ can be null and every
// use of it checks.
CProfessionalRecovery::CProfessionalRecovery(FastEngineMaker makeFastEngine, CScanHistory& history)
    : makeFastEngine_(std::move(makeFastEngine)),
      history_(history),
      fat_(std::make_unique<CProfessionalFatRecovery>()),
      exfat_(std::make_unique<CProfessionalExFatRecovery>()),
      ntfs_(std::make_unique<CProfessionalNtfsRecovery>()),
      carving_(std::make_unique<CFileTypeRecovery>()) {}

CProfessionalRecovery::~CProfessionalRecovery() {
  // The scan folder is no longer in use once its engine is gone.
  if (!scanFolder_.empty()) history_.ReleaseScanFolder(scanFolder_);
}

// ---- Opening ----

ResultCode CProfessionalRecovery::OpenImage(const std::string& imagePath, uint16_t sourceId) {
  // All source state is reset before the open, so a failed open leaves no geometry from an earlier
  // partition behind.
  sourceId_ = sourceId;
  driveNumber_ = kImageDriveNumber;
  imagePath_ = imagePath;
  mountPoint_.clear();
  resume_ = false;
  device_ = DiskDevice{};
  // An image is read with 512-byte sectors. OpenPartition asks the drive instead.
  sectorSize_ = 512;
  partitionFirstSector_ = 0;
  openResult_ = OpenImageFile(imagePath, device_);
  // On failure openResult_ keeps the error, and Scan returns it without reading anything.
  if (openResult_ != kSuccess) return openResult_;
  // The whole image is treated as the partition, so the history key and the walk both cover every
  // sector.
  partitionSectorCount_ = sourceSectorCount_ = device_.totalSectors;
  Classify();

  // A resume is offered only when the history lookup returns 1. Reopens clear lookUpHistory_, so
  // they never pick one up.
  resume_ = lookUpHistory_ && history_.FindImageScan(imagePath, resumeState_) == 1;
  // openResult_ is overwritten here with the NTFS engine's own open result.
  OpenEngines(imagePath);
  return openResult_;
}

ResultCode CProfessionalRecovery::OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                                uint16_t sourceId) {
  sourceId_ = sourceId;
  // Image-only state is cleared so that OfferToFileSystems, carving and the history record all
  // take the partition path.
  driveNumber_ = driveNumber;
  imagePath_.clear();
  resume_ = false;
  device_ = DiskDevice{};
  partitionFirstSector_ = firstSector;
  partitionSectorCount_ = sourceSectorCount_ = sectorCount;
  openResult_ = OpenPhysicalDrive(driveNumber, device_);
  if (openResult_ != kSuccess) return openResult_;
  // The drive's sector size must be known before the bounds check, because every later byte offset
  // depends on it.
  sectorSize_ = GetDriveSectorSize(device_);
  // Example: a drive of 1000 sectors with firstSector 1000 fails here. With firstSector 900 and
  // sectorCount 200, the walk is cut to 100 sectors, while sourceSectorCount_ keeps 200 for the
  // history key.
  if (firstSector >= device_.totalSectors) {
    openResult_ = kInvalidParameter;
    return openResult_;
  }
  // A partition table may claim more than the drive holds; the walk stops at its end.
  partitionSectorCount_ = std::min(sectorCount, device_.totalSectors - firstSector);
  Classify();

  // The mount point becomes part of the history key, so a scan of the same partition is found
  // again under the same name.
  mountPoint_ = MountPointOfPartition(driveNumber, firstSector);
  resume_ = lookUpHistory_ &&
            history_.FindSourceScan(driveNumber, firstSector, sectorCount, mountPoint_, resumeState_) == 1;
  OpenEngines("");
  return openResult_;
}

// Reads kProbeBytes at the partition's first byte. A short read leaves the kind Unknown, which
// later makes RunScan add boot sectors taken from the partition table.
void CProfessionalRecovery::Classify() {
  std::vector<uint8_t> head(kProbeBytes);
  const ssize_t n = device_.handle.ReadAt(head.data(), head.size(), partitionFirstSector_ * sectorSize_);
  kind_ = n == static_cast<ssize_t>(head.size()) ? ClassifyVolume(head) : FileSystemKind::Unknown;
}

// An empty path means the partition fields set by OpenPartition are used. The deleted-file engine
// is replaced only when the factory for that kind of source is set.
void CProfessionalRecovery::OpenEngines(const std::string& imagePath) {
  // Only the NTFS engine's result counts: it opens the same source the same way.
  if (imagePath.empty()) {
    fat_->OpenPartition(driveNumber_, partitionFirstSector_, partitionSectorCount_, sourceId_);
    exfat_->OpenPartition(driveNumber_, partitionFirstSector_, partitionSectorCount_, sourceId_);
    openResult_ = ntfs_->OpenPartition(driveNumber_, partitionFirstSector_, partitionSectorCount_, sourceId_);
    if (makeFastEngine_.forDisk)
      deleted_ = makeFastEngine_.forDisk(driveNumber_, partitionFirstSector_, partitionSectorCount_, sourceId_);
  } else {
    fat_->OpenImage(imagePath, sourceId_);
    exfat_->OpenImage(imagePath, sourceId_);
    openResult_ = ntfs_->OpenImage(imagePath, sourceId_);
    if (makeFastEngine_.forImage) deleted_ = makeFastEngine_.forImage(imagePath, sourceId_);
  }
}

// History lookup is turned off around the open, so the reopen never takes up a resume. It is
// turned back on before the folder's logs are loaded.
ResultCode CProfessionalRecovery::ReopenImage(const std::string& imagePath, uint16_t sourceId,
                                              const std::string& folder) {
  lookUpHistory_ = false;
  const ResultCode rc = OpenImage(imagePath, sourceId);
  lookUpHistory_ = true;
  return rc == kSuccess ? ReopenLogs(folder) : rc;
}

ResultCode CProfessionalRecovery::ReopenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                                  uint16_t sourceId, const std::string& folder) {
  lookUpHistory_ = false;
  const ResultCode rc = OpenPartition(driveNumber, firstSector, sectorCount, sourceId);
  lookUpHistory_ = true;
  return rc == kSuccess ? ReopenLogs(folder) : rc;
}

// Returns kPathNotFound for an empty name or a missing folder, and the source stays open. Each
// engine's log is looked up in the folder by its prefix.
ResultCode CProfessionalRecovery::ReopenLogs(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return kPathNotFound;
  UseScanFolder(folder);
  std::string fastLog, carvingLog, fatLog, ntfsLog, exfatLog;
  FindLogFile(kFastLogPrefix, fastLog, scanFolder_);
  FindLogFile(kProExFatLogPrefix, exfatLog, scanFolder_);
  FindLogFile(kCarvingLogPrefix, carvingLog, scanFolder_);
  FindLogFile(kProFatLogPrefix, fatLog, scanFolder_);
  FindLogFile(kProNtfsLogPrefix, ntfsLog, scanFolder_);
  // Only logs that exist are opened: an empty name would start a new one.
  if (deleted_ && !fastLog.empty()) deleted_->Scan(fastLog);
  // Carving is resumed in image or partition mode according to whether an image path was set by
  // the last open.
  if (!carvingLog.empty()) {
    if (imagePath_.empty())
      carving_->ResumePartition(driveNumber_, sourceId_, sectorSize_, carvingLog);
    else
      carving_->ResumeImage(imagePath_, sourceId_, sectorSize_, carvingLog);
  }
  if (!fatLog.empty()) fat_->StartFatLog(fatLog);
  if (!ntfsLog.empty()) ntfs_->StartLog(ntfsLog);
  if (!exfatLog.empty()) exfat_->StartLog(exfatLog);
  return kSuccess;
}

// Every engine present writes into the same folder. A null deleted-file engine is skipped.
void CProfessionalRecovery::UseScanFolder(const std::string& folder) {
  scanFolder_ = folder;
  for (IFileRecoveryParse* engine : {deleted_.get(), static_cast<IFileRecoveryParse*>(fat_.get()),
                                     static_cast<IFileRecoveryParse*>(exfat_.get()),
                                     static_cast<IFileRecoveryParse*>(ntfs_.get()),
                                     static_cast<IFileRecoveryParse*>(carving_.get())}) {
    if (engine) engine->SetScanFolder(folder);
  }
}

// Does nothing unless an open found a resumable scan. It then removes that scan's folder from the
// history and clears the saved state, so the next RunScan begins a new scan.
void CProfessionalRecovery::DiscardEarlierScan() {
  if (!resume_) return;
  resume_ = false;
  history_.RemoveScanFolder(resumeState_.folder);
  resumeState_ = ScanHistoryEntry{};
}

ResultCode CProfessionalRecovery::SetCallbacks(ProgressCallback progress, FileProgressCallback fileProgress,
                                               int32_t scale) {
  // Carving reports while a size rule reads ahead of the walk; the bar of the
  // walk never moves back when the walk then reports its own position.
  progress_ = nullptr;
  if (progress) {
    // Only reports of the walk's share are clamped. Example: carving reports 55 while reading
    // ahead, then the walk reports 42; 55 is sent both times and walkPercent_ stays 55.
    progress_ = [this, progress](int32_t percent, int32_t share, int32_t secondsLeft, uint64_t done, uint64_t total,
                                 uint64_t files) {
      if (share == kWalkScale) {
        percent = std::max(percent, walkPercent_);
        walkPercent_ = percent;
      }
      return progress(percent, share, secondsLeft, done, total, files);
    };
  }
  // The shares apply to the scan's bar; a file being written still ends at 100 %.
  FileProgressCallback files;
  if (fileProgress) {
    // The engine's own scale is dropped and replaced by the scale given here.
    files = [fileProgress, scale](int32_t percent, int32_t, ResultCode error, const std::string& path) {
      return fileProgress(percent, scale, error, path);
    };
  }
  // The unwrapped callback is kept for the deleted-file phase, so that phase is never held back by
  // the walk's clamp.
  deletedProgress_ = progress;
  if (deleted_) deleted_->SetCallbacks(progress, files, kDeletedPhaseScale);
  fat_->SetCallbacks(progress_, files, kWalkScale);
  exfat_->SetCallbacks(progress_, files, kWalkScale);
  ntfs_->SetCallbacks(progress_, files, kWalkScale);
  carving_->SetCallbacks(progress_, files, kWalkScale);
  return kSuccess;
}

// ---- The deep scan ----

ResultCode CProfessionalRecovery::Scan(const std::string&) {
  // The path argument is not used. Running out of memory anywhere in the scan is reported as
  // kNotEnoughMemory instead of escaping.
  if (openResult_ != kSuccess) return openResult_;
  try {
    return RunScan();
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

ResultCode CProfessionalRecovery::RunScan() {
  // A scan that another process resumed meanwhile is left to it.
  const bool resuming = resume_ && history_.HoldScanFolder(resumeState_.folder);
  // Cleared at once, so a second Scan without a new open starts a new scan instead of resuming the
  // same one again.
  resume_ = false;
  if (!resuming) history_.BeginNewScan();
  UseScanFolder(history_.GetScanFolder());
  checkpoints_ = 0;
  // UINT64_MAX marks a source that has not gone away, so DropFrom drops nothing from the
  // unreadable ranges.
  goneAt_ = UINT64_MAX;
  earlierUnreadable_ = UnreadableRanges{};
  if (resuming) {
    FileHandle file;
    uint64_t size = 0;
    // The earlier unreadable list is read only when it is under 16 MiB. A missing, large or
    // unreadable file leaves the list empty.
    if (OpenFile(UnreadableListPath(), OpenMode::ReadOnly, file) == kSuccess && file.Size(size) == kSuccess &&
        size < (16u << 20)) {
      std::string text(static_cast<size_t>(size), '\0');
      size_t got = 0;
      if (ReadFully(file, text.data(), text.size(), got) == kSuccess) earlierUnreadable_ = UnreadableRanges::Decode(text);
    }
  }

  Walk walk;
  // A new scan starts from a zeroed position. PlanWalk then fills in the first run.
  walk.position = resuming ? resumeState_.walk : WalkPosition{};
  ResultCode result = kSuccess;
  bool deletedPhaseFailed = false;

  // Reset so the clamp from an earlier scan cannot hold this scan's bar up.
  walkPercent_ = 0;
  if (deleted_) {
    // The deleted-file phase gets no file callback, because nothing is being written out during
    // it.
    deleted_->SetCallbacks(deletedProgress_, nullptr, kDeletedPhaseScale);
    // An ext volume's engine knows no free space: its whole partition is walked.
    walk.freeOnly = (kind_ == FileSystemKind::Ntfs || kind_ == FileSystemKind::Fat || kind_ == FileSystemKind::ExFat) &&
                    deleted_->LoadAllocationBitmap() == kSuccess;
    std::string fastLog;
    // A new scan passes an empty name, which starts a new fast log. A resume passes the existing
    // log so the engine continues it.
    if (resuming) FindLogFile(kFastLogPrefix, fastLog, scanFolder_);
    result = deleted_->Scan(fastLog);
    // If this phase fails, the walk is skipped entirely and its state files are left as they were.
    deletedPhaseFailed = result != kSuccess;
  }

  if (!deletedPhaseFailed) {
    StartWalkLogs(resuming);
    fat_->PrepareFatWalk();
    exfat_->PrepareWalk();
    // With no recognised file system, the boot sector of each partition declared inside this
    // source is given to the FAT engine as a geometry it can use.
    if (kind_ == FileSystemKind::Unknown) AddPartitionGeometries();
    // Replays the sectors that StartWalkLogs loaded. The list is then emptied to free its memory.
    Replay(replay_);
    replay_ = {};
    carving_->ClearTransportStreamRanges();
    // Must follow the log setup and the replay, because counting reads the engines' logs from
    // their first record.
    StartCountingFiles();
    PlanWalk(walk, resuming);
    // Runs after PlanWalk, because it tests the clamped position and drops the carved range when
    // the walk is over.
    if (resuming) LoadCarvedRange(walk);
    // The end of the deleted-file phase: a resume need not repeat it.
    Checkpoint(walk);
    result = RunWalk(walk);
    // What the engines still hold is written also when the walk was stopped.
    fat_->FinishFatWalk();
    exfat_->FinishWalk();
    ntfs_->ProcessPendingFolders();
    carving_->FlushLog();
    walk.position.filesFound = FoundFileCount();
    // A run length of 0 means the walk ended, so its walk list and carved range are removed
    // instead of saved.
    SaveWalkList(walk.position.runLength == 0);
    SaveCarvedRange(walk, walk.position.runLength == 0);
    SaveUnreadableList();
    // The final 100 % is reported only when the walk completed, not when it was stopped or the
    // source went away.
    if (progress_ && result == kSuccess) progress_(100, 100, 0, 0, 0, walk.position.filesFound);
  }
  lastPosition_ = walk.position;
  // The read buffers are released with a fresh empty value rather than only resized.
  block_ = {};
  record_ = {};

  // A new scan whose deleted-file phase failed gives its scan number back and is not remembered. A
  // resumed scan keeps its history entry in either case.
  if (deletedPhaseFailed && !resuming) {
    history_.DropScanNumber();
  } else {
    // A path the history cannot store only costs the chance to resume.
    history_.RememberScan(mountPoint_, driveNumber_, partitionFirstSector_, sourceSectorCount_, walk.position,
                          scanFolder_, imagePath_);
  }
  return result;
}

// offered_ is rebuilt from empty: the Replay that follows pushes the replayed sectors back into
// it, so the next saved walk list holds them again.
ResultCode CProfessionalRecovery::StartWalkLogs(bool resuming) {
  std::string carvingLog, fatLog, ntfsLog, exfatLog;
  offered_.clear();
  replay_.clear();
  if (resuming) {
    FindLogFile(kCarvingLogPrefix, carvingLog, scanFolder_);
    FindLogFile(kProFatLogPrefix, fatLog, scanFolder_);
    FindLogFile(kProNtfsLogPrefix, ntfsLog, scanFolder_);
    FindLogFile(kProExFatLogPrefix, exfatLog, scanFolder_);
    // An unfinished walk is taken up by giving the formatted-volume engines
    // its earlier sectors again, into new logs that replace those written when
    // it stopped.
    const WalkPosition& at = resumeState_.walk;
    // The saved position is made absolute with partitionFirstSector_ before it is compared with
    // the list. A finished walk has no list and run length 0, so its logs are simply reopened as
    // they stand.
    if (at.runLength != 0 && LoadWalkList(partitionFirstSector_ + at.runStart + at.offsetInRun, replay_)) {
      for (std::string* log : {&fatLog, &ntfsLog, &exfatLog}) {
        if (log->empty()) continue;
        RemoveLogFiles(scanFolder_, *log);
        log->clear();
      }
    }
  }
  // A new scan opens carving afresh on the source, which starts a new carving log.
  if (!resuming) {
    if (imagePath_.empty())
      carving_->OpenPartition(driveNumber_, partitionFirstSector_, partitionSectorCount_, sourceId_);
    else
      carving_->OpenImage(imagePath_, sourceId_);
  } else {
    // Records at or after the resume sector are cut off, because the walk carves those sectors
    // again.
    if (!carvingLog.empty())
      CutCarvingLog(carvingLog, partitionFirstSector_ + resumeState_.walk.runStart + resumeState_.walk.offsetInRun);
    // An earlier folder without a carving log gets a new one.
    if (carvingLog.empty()) carvingLog = MakeLogName(kCarvingLogPrefix, static_cast<int64_t>(partitionFirstSector_));
    if (imagePath_.empty())
      carving_->ResumePartition(driveNumber_, sourceId_, sectorSize_, carvingLog);
    else
      carving_->ResumeImage(imagePath_, sourceId_, sectorSize_, carvingLog);
  }
  carving_->SetSectorSize(sectorSize_);
  // An empty log name starts a new log; a kept name continues the earlier one.
  fat_->StartFatLog(fatLog);
  exfat_->StartLog(exfatLog);
  return ntfs_->StartLog(ntfsLog);
}

// Example: folder "/scans/3", prefix ".Walk_" and first sector 2048 give "/scans/3/.Walk_2048". A
// folder already ending in '/' gets no second slash.
std::string CProfessionalRecovery::PartitionStatePath(const char* prefix) const {
  return scanFolder_ + (scanFolder_.ends_with('/') ? "" : "/") + prefix + std::to_string(partitionFirstSector_);
}

std::string CProfessionalRecovery::WalkListPath() const { return PartitionStatePath(".Walk_"); }

// The list is 64-bit little-endian sector numbers in walk order.
bool CProfessionalRecovery::LoadWalkList(uint64_t below, std::vector<uint64_t>& sectors) const {
  FileHandle file;
  if (OpenFile(WalkListPath(), OpenMode::ReadOnly, file) != kSuccess) return false;
  uint64_t size = 0;
  if (file.Size(size) != kSuccess) return false;
  // The size is rounded down to whole 8-byte entries. A 20-byte file is read as 16 bytes, which is
  // 2 entries.
  std::vector<uint8_t> bytes(static_cast<size_t>(size / 8 * 8));
  size_t got = 0;
  if (!bytes.empty() && (ReadFully(file, bytes.data(), bytes.size(), got) != kSuccess || got != bytes.size()))
    return false;
  const ByteReader r(bytes);
  uint64_t last = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += 8) {
    const uint64_t sector = r.U64(offset);
    // Only what lies before the saved position, in ascending order.
    if (sector >= below || (!sectors.empty() && sector <= last)) break;
    sectors.push_back(sector);
    last = sector;
  }
  return true;
}

// ReplaceFile writes the whole list each time, and its result is not checked.
void CProfessionalRecovery::SaveWalkList(bool walkEnded) {
  const std::string path = WalkListPath();
  std::error_code ignored;
  if (walkEnded) {
    // A finished walk is resumed by reopening its logs alone.
    std::filesystem::remove(path, ignored);
    return;
  }
  std::vector<uint8_t> bytes(offered_.size() * 8);
  for (size_t i = 0; i < offered_.size(); ++i)
    for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = static_cast<uint8_t>(offered_[i] >> (8 * b));
  ReplaceFile(path, bytes);
}

std::string CProfessionalRecovery::CarvedRangePath() const { return PartitionStatePath(".Carved_"); }

// Two 64-bit little-endian sector numbers: where the carved file begins and
// the first sector after it. A folder without the file resumes without a skip.
void CProfessionalRecovery::SaveCarvedRange(const Walk& walk, bool walkEnded) const {
  const std::string path = CarvedRangePath();
  const WalkPosition& p = walk.position;
  const uint64_t at = partitionFirstSector_ + p.runStart + p.offsetInRun;
  std::error_code ignored;
  if (walkEnded || walk.carvedUntil <= at) {
    std::filesystem::remove(path, ignored);
    return;
  }
  std::array<uint8_t, 16> bytes{};
  for (int b = 0; b < 8; ++b) {
    bytes[b] = static_cast<uint8_t>(walk.carvedFrom >> (8 * b));
    bytes[8 + b] = static_cast<uint8_t>(walk.carvedUntil >> (8 * b));
  }
  ReplaceFile(path, bytes);
}

// A missing file or a short read leaves the walk with no carved range, so carving looks at every
// sector again.
void CProfessionalRecovery::LoadCarvedRange(Walk& walk) const {
  FileHandle file;
  if (OpenFile(CarvedRangePath(), OpenMode::ReadOnly, file) != kSuccess) return;
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  if (ReadFully(file, bytes.data(), bytes.size(), got) != kSuccess || got != bytes.size()) return;
  const ByteReader r(bytes);
  const uint64_t from = r.U64(0), until = r.U64(8);
  const WalkPosition& p = walk.position;
  const uint64_t at = partitionFirstSector_ + p.runStart + p.offsetInRun;
  // Only a file that began before the position (its record stays in the
  // carving log) and goes on after it; anything else is left to carving.
  if (p.runLength == 0 || from >= at || until <= at) return;
  walk.carvedFrom = from;
  walk.carvedUntil = until;
}

// The order matters. The carving log and the state files are written and synced before the history
// stores a position that depends on them.
void CProfessionalRecovery::Checkpoint(const Walk& walk) {
  // Carved records reach the log before the position that covers them is saved.
  carving_->FlushLog();
  SaveWalkList(false);
  SaveCarvedRange(walk, false);
  SaveUnreadableList();
  // The logs reach the disk before a saved position relies on them (a power
  // cut loses no more than a kill).
  SyncFilesIn(scanFolder_);
  WalkPosition at = walk.position;
  at.filesFound = FoundFileCount();
  history_.RememberScan(mountPoint_, driveNumber_, partitionFirstSector_, sourceSectorCount_, at, scanFolder_,
                        imagePath_);
  ++checkpoints_;
}

// The size now reported is compared with the drive size known at open. Example: 512-byte sectors
// and 1,048,576 bytes give 2048 sectors. Asking for 2050 with totalSectors 2048 compares against
// 2048 and holds, so a read at the drive's end is not taken as a lost source.
bool CProfessionalRecovery::SourceHolds(uint64_t sectors) const {
  uint64_t bytes = 0;
  if (device_.handle.Size(bytes) != kSuccess) return false;
  return bytes / sectorSize_ >= std::min(sectors, device_.totalSectors);
}

std::string CProfessionalRecovery::UnreadableListPath() const { return PartitionStatePath(".Unreadable_"); }

// Ranges from an earlier run and from this one are merged. Everything from goneAt_ on is then
// dropped.
UnreadableRanges CProfessionalRecovery::Unreadable() const {
  UnreadableRanges ranges = earlierUnreadable_;
  ranges.Merge(UnreadableSoFar());
  // What lay beyond the end of a source that went away was not passed over: a resume reads it.
  ranges.DropFrom(goneAt_);
  return ranges;
}

void CProfessionalRecovery::SaveUnreadableList() {
  const UnreadableRanges ranges = Unreadable();
  const std::string path = UnreadableListPath();
  std::error_code ignored;
  // An empty list removes the file, so a resume finds no ranges to load.
  if (ranges.Empty()) {
    std::filesystem::remove(path, ignored);
    return;
  }
  const std::string text = ranges.Encode() + "\n";
  ReplaceFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Any open, size or read failure leaves the log uncut.
void CProfessionalRecovery::CutCarvingLog(const std::string& logName, uint64_t sector) const {
  const std::string path = scanFolder_ + (scanFolder_.ends_with('/') ? "" : "/") + logName;
  FileHandle file;
  if (OpenFile(path, OpenMode::ReadWrite, file) != kSuccess) return;
  uint64_t size = 0;
  if (file.Size(size) != kSuccess) return;
  // Carved records follow the walk, so their sectors only grow: the first
  // record at or beyond `sector` is found by halving.
  std::array<uint8_t, kScanLogRecordSize> bytes;
  uint64_t low = 0, high = size / kScanLogRecordSize;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (file.ReadAt(bytes.data(), bytes.size(), middle * kScanLogRecordSize) != static_cast<ssize_t>(bytes.size()))
      return;
    if (DecodeRecord(bytes).LocationSector >= sector) high = middle;
    else low = middle + 1;
  }
  // Truncates only when some record lies at or beyond the sector. Example: records at sectors 10,
  // 20 and 30 with sector 25 give low 2, and the log is cut to two records.
  if (low * kScanLogRecordSize < size) file.Truncate(low * kScanLogRecordSize);
}

// Sectors that cannot be read are skipped. Each sector is offered as a block of one, so an MFT
// record longer than a sector is read whole by OfferRecord.
void CProfessionalRecovery::Replay(const std::vector<uint64_t>& sectors) {
  std::vector<uint8_t> sector(sectorSize_);
  for (const uint64_t s : sectors) {
    uint32_t read = 0;
    if (ReadSectors(1, device_, sector.data(), s, sectorSize_, read) != kSuccess) continue;
    OfferToFileSystems(sector, 0, 1, s);
  }
}

void CProfessionalRecovery::AddPartitionGeometries() {
  std::vector<uint8_t> boot(sectorSize_);
  for (const DeclaredPartition& partition :
       ReadPartitionTable(device_, partitionFirstSector_, partitionSectorCount_, sectorSize_)) {
    // Declared partition starts are relative to this source's first sector, so they are made
    // absolute before the read.
    const uint64_t start = partitionFirstSector_ + partition.firstSector;
    uint32_t read = 0;
    if (ReadSectors(1, device_, boot.data(), start, sectorSize_, read) == kSuccess)
      fat_->AddPartitionBootSector(boot, start);
  }
}

// Positions in the walk are relative to the partition, and end is its clamped sector count.
void CProfessionalRecovery::PlanWalk(Walk& walk, bool resuming) {
  WalkPosition& p = walk.position;
  const uint64_t end = partitionSectorCount_;
  if (walk.freeOnly) {
    // The sum of all free runs, each found after the end of the one before.
    walk.total = 0;
    uint64_t sector = 0;
    while (sector < end) {
      uint64_t at = sector, length = 0;
      deleted_->FindFreeRun(at, length);
      // Stopping when no run is found, when a run lies behind the search point or when it lies
      // past the end keeps this loop from running forever. Example: free runs 100–149 and 300–399
      // in a 1000-sector partition give a total of 150.
      if (length == 0 || at < sector || at >= end) break;
      length = std::min(length, end - at);
      walk.total += length;
      sector = at + length;
    }
    if (!resuming) {
      p = WalkPosition{};
      // The first free run is searched from sector 0. A run starting past the end leaves nothing
      // to walk.
      deleted_->FindFreeRun(p.runStart, p.runLength);
      if (p.runStart >= end) p.runLength = 0;
      p.runLength = std::min(p.runLength, end - std::min(p.runStart, end));
    }
  } else {
    walk.total = end;
    if (!resuming) {
      p = WalkPosition{};
      p.runLength = end;
    }
  }
  // A saved run is cut to the volume's end as it stands now, which may be smaller than when the
  // run was saved.
  if (resuming) {
    // A saved position outside this volume cannot be continued: the walk is over.
    if (p.runStart >= end) p.runLength = 0;
    p.runLength = std::min(p.runLength, end - std::min(p.runStart, end));
  }
  walkTotal_ = walk.total;
  // walk.start times this run alone, and Estimate measures its speed from here.
  walk.start = walk.lastEstimate = std::chrono::steady_clock::now();
}

ResultCode CProfessionalRecovery::RunWalk(Walk& walk) {
  WalkPosition& p = walk.position;
  // At least one sector per block, even when a sector is larger than kBlockBytes.
  const uint32_t perBlock = std::max<uint32_t>(1, kBlockBytes / sectorSize_);
  block_.resize(size_t{perBlock} * sectorSize_);
  auto lastCheckpoint = std::chrono::steady_clock::now();

  while (p.runLength != 0) {
    while (p.offsetInRun < p.runLength) {
      // The last block of a run is shortened so it never reads past the run.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perBlock, p.runLength - p.offsetInRun));
      const uint64_t first = partitionFirstSector_ + p.runStart + p.offsetInRun;
      uint32_t read = 0;
      // The return code is not checked; the count of sectors that arrived decides what happens
      // next.
      ReadSectors(static_cast<int32_t>(n), device_, block_.data(), first, sectorSize_, read);

      // A block that cannot be read is passed over; of a short read only the
      // sectors that arrived are looked at, and the rest of the block is passed over.
      // A source that became shorter or went away ends the walk here, where a
      // resume goes on once it is back; it is not a bad sector to pass over.
      if (read < n && !SourceHolds(first + n)) {
        // Recording goneAt_ drops every unreadable range from here on, so a resume reads that part
        // again.
        goneAt_ = first;
        return kNotReady;
      }
      uint64_t advance = n;
      ResultCode stopped = kSuccess;
      uint64_t filesFound = FoundFileCount();
      if (read > 0) {
        try {
          stopped = ProcessBlock(std::span<const uint8_t>(block_.data(), size_t{read} * sectorSize_), read, first, walk,
                                 filesFound, advance);
        } catch (const std::bad_alloc&) {
          // Out of memory while the engines took this block: it is passed over.
          advance = n;
        }
        // On success the whole requested block counts as done, including the unread tail of a
        // short read. On a stop, advance stays where ProcessBlock left it.
        if (stopped == kSuccess) advance = std::max<uint64_t>(advance, n);
      }
      const uint64_t left = p.runLength - p.offsetInRun;
      p.offsetInRun += advance;
      // The progress counts are capped by what is left in the run, so no run adds more than its
      // length.
      p.sectorsDone += std::min(advance, left);
      walk.doneThisRun += std::min(advance, left);
      p.filesFound = FoundFileCount();
      // The position is updated before a stop is returned, so the saved position points at the
      // sector where carving stopped.
      if (stopped != kSuccess) return stopped;

      if (std::chrono::steady_clock::now() - lastCheckpoint >= checkpointInterval_) {
        Checkpoint(walk);
        lastCheckpoint = std::chrono::steady_clock::now();
      }
      Estimate(walk);
      if (progress_) {
        const uint64_t done = std::min(p.sectorsDone, walk.total);
        // The walk's bar is offset by 10. Example: 500 of 1000 sectors done reports 60. An empty
        // walk reports 110.
        const uint64_t percent = (walk.total == 0 ? 100 : done * 100 / walk.total) + 10;
        // Any nonzero return from the callback stops the walk and becomes the scan's result.
        if (const int32_t rc = progress_(static_cast<int32_t>(percent), kWalkScale, walk.secondsLeft, p.sectorsDone,
                                         walk.total, p.filesFound);
            rc != 0)
          return rc;
      }
    }
    if (walk.freeOnly) {
      // The next free run is searched from the end of this one. If none is found, runStart moves
      // to that end with length 0, which ends the outer loop.
      const uint64_t next = p.runStart + p.runLength;
      uint64_t at = next, length = 0;
      if (next < partitionSectorCount_) deleted_->FindFreeRun(at, length);
      if (at < next || at >= partitionSectorCount_) length = 0;
      p.runStart = length == 0 ? next : at;
      p.runLength = std::min(length, partitionSectorCount_ - std::min(p.runStart, partitionSectorCount_));
      p.offsetInRun = 0;
    } else {
      // A full walk has a single run, so it ends here.
      p.runStart += p.runLength;
      p.runLength = 0;
      p.offsetInRun = 0;
    }
  }
  return kSuccess;
}

void CProfessionalRecovery::Estimate(Walk& walk) {
  const auto now = std::chrono::steady_clock::now();
  if (now - walk.lastEstimate < kEstimateInterval) return;
  walk.lastEstimate = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - walk.start).count();
  if (elapsed <= 0) return;
  // The rate of this run only: a resumed walk did its earlier sectors at another time.
  const uint64_t rate = std::max<uint64_t>(1, walk.doneThisRun * sectorSize_ / static_cast<uint64_t>(elapsed));
  // The time left is taken from the position's sectorsDone, which includes sectors done before a
  // resume.
  const uint64_t left = walk.total > walk.position.sectorsDone ? walk.total - walk.position.sectorsDone : 0;
  walk.secondsLeft = static_cast<int32_t>(std::min<uint64_t>(left * sectorSize_ / rate, INT32_MAX));
}

ResultCode CProfessionalRecovery::ProcessBlock(std::span<const uint8_t> block, uint32_t count, uint64_t firstSector,
                                               Walk& walk, uint64_t& filesFound, uint64_t& advance) {
  const uint32_t ss = sectorSize_;
  // Only the sectors that arrived are looked at. Sectors a file-system engine took, and sectors
  // inside the carved range, are not given to carving.
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t s = firstSector + i;
    // A directory sector or MFT record inside a carved file is still found.
    if (OfferToFileSystems(block, i, count, s) || s < walk.carvedUntil) continue;
    uint64_t consumed = 1;
    const uint64_t before = filesFound;
    // consumed reports how many sectors the carved file spans from s. filesFound is updated by
    // carving as it records files.
    const ResultCode rc = carving_->CarveSector(ss, block.subspan(size_t{i} * ss, ss), s, walk.position.sectorsDone,
                                                walk.total, walk.secondsLeft, device_, consumed, filesFound);
    // Carving counts each file it records; one a file-system record covers is no new file.
    if (filesFound != before) filesFound = FoundFileCount();
    if (rc == kScanStopCode) {
      // This sector is carved again when the scan resumes.
      advance = i;
      return rc;
    }
    // A carved file longer than one sector marks the range that later sectors skip, including
    // sectors in later blocks.
    if (consumed > 1) {
      walk.carvedFrom = s;
      walk.carvedUntil = s + consumed;
    }
  }
  advance = count;
  return kSuccess;
}

// The tests run in order: NTFS record, exFAT directory, FAT directory start, FAT directory sector;
// the first match takes the sector. Taken sectors are added to offered_ for the walk list, except
// NTFS directory records, which return before that.
bool CProfessionalRecovery::OfferToFileSystems(std::span<const uint8_t> block, uint32_t index, uint32_t count,
                                               uint64_t sector) {
  const std::span<const uint8_t> data = block.subspan(size_t{index} * sectorSize_, sectorSize_);
  if (const uint32_t recordSize = CProfessionalNtfsRecovery::FoundRecordSize(data, sectorSize_); recordSize != 0) {
    // Directories are passed over: their files' records name them as parents.
    if (IsDirectoryRecord(data)) return true;
    OfferRecord(block, index, count, recordSize, sector);
  } else if (IsExFatDirectorySector(data)) {
    exfat_->OnDirectorySector(data, sector);
  } else if (CProfessionalFatRecovery::IsDirectoryStartSector(data)) {
    fat_->OnDirectoryStart(data, sector);
  } else if (CProfessionalFatRecovery::IsFatDirectorySector(data)) {
    fat_->OnDirectorySector(data, sector);
  } else {
    return false;
  }
  offered_.push_back(sector);
  return true;
}

void CProfessionalRecovery::OfferRecord(std::span<const uint8_t> block, uint32_t index, uint32_t count,
                                        uint32_t recordSize, uint64_t sector) {
  const size_t offset = size_t{index} * sectorSize_;
  // Example: with 512-byte sectors, a 1024-byte record starting at the block's last sector has
  // only 512 bytes left, so it is read again on its own.
  if (size_t{count} * sectorSize_ - offset >= recordSize) {
    ntfs_->ProcessFoundRecord(block.subspan(offset, recordSize), sector, 0, 0);
    return;
  }
  // The record goes on after the block: read it whole on its own.
  const uint32_t sectors = std::max<uint32_t>(1, kRecordReadBytes / sectorSize_);
  record_.resize(size_t{sectors} * sectorSize_);
  uint32_t read = 0;
  ReadSectors(static_cast<int32_t>(sectors), device_, record_.data(), sector, sectorSize_, read);
  if (size_t{read} * sectorSize_ < recordSize) {
    // Near the end of the source fewer sectors may exist than a full read asks for.
    const uint32_t needed = (recordSize + sectorSize_ - 1) / sectorSize_;
    ReadSectors(static_cast<int32_t>(needed), device_, record_.data(), sector, sectorSize_, read);
    if (size_t{read} * sectorSize_ < recordSize) return;
  }
  ntfs_->ProcessFoundRecord(std::span<const uint8_t>(record_.data(), recordSize), sector, 0, 0);
}

// ---- Delegation ----

IFileRecoveryParse* CProfessionalRecovery::EngineFor(uint32_t engineCode) const {
  switch (engineCode) {
    case kEngineFastNtfs:
    case kEngineFastFat:
    case kEngineFastExFat: return deleted_.get();
    case kEngineProNtfs: return ntfs_.get();
    case kEngineProFat: return fat_.get();
    case kEngineProExFat: return exfat_.get();
    case kEngineCarving: return carving_.get();
  }
  return nullptr;
}

ResultCode CProfessionalRecovery::QueryFolder(const ScanLogRecord* folder, uint32_t depth,
                                              std::vector<ScanLogRecord>& out) {
  // Carving records have no folder contents, so they list nothing. Other records list through the
  // engine that made them.
  if (folder != nullptr) {
    IFileRecoveryParse* engine = folder->EngineCode == kEngineCarving ? nullptr : EngineFor(folder->EngineCode);
    if (engine) engine->QueryFolder(folder, depth, out);
  } else {
    // A null folder asks for the root listing, which must have depth 0. It merges every engine's
    // root before sorting.
    if (depth != 0) return kInvalidParameter;
    if (deleted_) deleted_->QueryFolder(nullptr, 0, out);
    fat_->QueryFolder(nullptr, 0, out);
    exfat_->QueryFolder(nullptr, 0, out);
    ntfs_->QueryFolder(nullptr, 0, out);
    carving_->QueryFolder(nullptr, 0, out);
  }
  SortListing(out);
  return kSuccess;
}

ResultCode CProfessionalRecovery::QueryFileCount(const ScanLogRecord* folder, uint32_t depth, uint32_t& count) {
  count = 0;
  if (folder != nullptr) {
    IFileRecoveryParse* engine = folder->EngineCode == kEngineCarving ? nullptr : EngineFor(folder->EngineCode);
    if (engine) engine->QueryFileCount(folder, depth, count);
    return kSuccess;
  }
  if (depth != 0) return kInvalidParameter;
  // Only engines that answer kSuccess add to the total. A null deleted-file engine is skipped.
  for (IFileRecoveryParse* engine : {deleted_.get(), static_cast<IFileRecoveryParse*>(fat_.get()),
                                     static_cast<IFileRecoveryParse*>(exfat_.get()),
                                     static_cast<IFileRecoveryParse*>(ntfs_.get()),
                                     static_cast<IFileRecoveryParse*>(carving_.get())}) {
    uint32_t n = 0;
    if (engine && engine->QueryFileCount(nullptr, 0, n) == kSuccess) count += n;
  }
  return kSuccess;
}

uint64_t CProfessionalRecovery::GetRecordCount() {
  return (deleted_ ? deleted_->GetRecordCount() : 0) + fat_->GetRecordCount() + exfat_->GetRecordCount() +
         ntfs_->GetRecordCount() +
         carving_->GetRecordCount();
}

ResultCode CProfessionalRecovery::QueryFolderPath(const ScanLogRecord& record, std::string& path) {
  path.clear();
  // Carving records and codes above kEngineProExFat get an empty path with kSuccess.
  if (!IsFileSystemEngine(record.EngineCode)) return kSuccess;
  IFileRecoveryParse* engine = EngineFor(record.EngineCode);
  return engine ? engine->QueryFolderPath(record, path) : kSuccess;
}

ResultCode CProfessionalRecovery::RecoverItem(const ScanLogRecord& record, const std::string& destination,
                                              int32_t rootSeparators) {
  // Recovery, like ReadItemData below, goes to the engine named by the record's code.
  IFileRecoveryParse* engine = EngineFor(record.EngineCode);
  return engine ? engine->RecoverItem(record, destination, rootSeparators) : kSuccess;
}

ResultCode CProfessionalRecovery::SetSearchProgress(SearchProgressCallback callback) {
  if (deleted_) deleted_->SetSearchProgress(callback);
  fat_->SetSearchProgress(callback);
  exfat_->SetSearchProgress(callback);
  ntfs_->SetSearchProgress(callback);
  carving_->SetSearchProgress(callback);
  return kSuccess;
}

ResultCode CProfessionalRecovery::ReadItemData(const ScanLogRecord& record, std::string& tempPath,
                                               std::span<uint8_t> buffer, uint32_t& size,
                                               ReadProgressCallback progress) {
  IFileRecoveryParse* engine = EngineFor(record.EngineCode);
  return engine ? engine->ReadItemData(record, tempPath, buffer, size, std::move(progress)) : kSuccess;
}

// ---- Duplicate removal ----

std::optional<uint64_t> CProfessionalRecovery::DataStartOf(const ScanLogRecord& record) {
  // Records from another source have no start here, so they never match a record from this source.
  if (record.VolumeLetter != sourceId_) return std::nullopt;
  switch (record.EngineCode) {
    case kEngineCarving: return record.LocationSector;
    case kEngineFastNtfs:
    case kEngineProNtfs: {
      uint64_t sector = 0;
      if (record.IsFolderRecord() || ntfs_->DataStartSector(record, sector) != kSuccess) return std::nullopt;
      return sector;
    }
    case kEngineFastFat:
    case kEngineFastExFat:
    case kEngineProExFat:
    case kEngineProFat: {
      // The cluster size must be a whole number of sectors, or no sector can be derived from it.
      if (record.ClusterBytes == 0 || record.ClusterBytes % sectorSize_ != 0) return std::nullopt;
      const uint64_t dataArea = record.PartitionStart + record.DataAreaSector;
      const uint32_t cluster = record.ItemId;
      if (cluster == 0) {
        // The fixed root directory of FAT12/16 lies before the data area; a
        // file of no cluster has no data another record could share.
        if (!record.IsFolderRecord() || dataArea < kDefaultRootDirSectors) return std::nullopt;
        return dataArea - kDefaultRootDirSectors;
      }
      if (cluster < 2) return std::nullopt;
      // Example: PartitionStart 2048 and DataAreaSector 100 give a data area at 2148. ClusterBytes
      // 4096 with 512-byte sectors is 8 sectors per cluster, so cluster 5 starts at 2148 + 8 × 3 =
      // 2172.
      return dataArea + uint64_t{record.ClusterBytes / sectorSize_} * (cluster - 2);
    }
  }
  return std::nullopt;
}

void CProfessionalRecovery::RemoveDuplicates(std::vector<ScanLogRecord>& records) {
  RemoveDuplicateRecords(records, [this](const ScanLogRecord& r) { return DataStartOf(r); });
}

void CProfessionalRecovery::StartCountingFiles() {
  // The filter and the per-log counters start empty. The fast log's records are then added first,
  // so walk finds that match them are not counted as new files.
  foundFiles_ = DuplicateFilter{};
  countedRecords_ = {};
  std::string fastLog;
  if (!deleted_ || FindLogFile(kFastLogPrefix, fastLog, scanFolder_) != kSuccess ||
      fastLog.empty())
    return;
  std::vector<ScanLogRecord> records;
  ReadLogFile(scanFolder_ + "/" + fastLog, records);
  for (const ScanLogRecord& record : records) foundFiles_.Add(record, DataStartOf(record));
}

uint64_t CProfessionalRecovery::FoundFileCount() {
  // The order of these logs must match the indexes of countedRecords_. A null log is skipped.
  CScanLog* logs[] = {fat_->Log(), ntfs_->Log(), carving_->Log(), exfat_->Log()};
  ScanLogRecord record;
  for (size_t i = 0; i < countedRecords_.size(); ++i) {
    if (!logs[i]) continue;
    // Only records added since the last call are read, starting at record number
    // countedRecords_+1. A failed read stops that log until the next call.
    while (countedRecords_[i] < logs[i]->RecordCount()) {
      if (logs[i]->ReadRecord(countedRecords_[i] + 1, record) != kSuccess) break;
      ++countedRecords_[i];
      foundFiles_.Add(record, DataStartOf(record));
    }
  }
  return foundFiles_.FileCount();
}

ResultCode CProfessionalRecovery::QueryCategory(const std::string& filter, std::vector<ScanLogRecord>& out) {
  for (IFileRecoveryParse* engine : {deleted_.get(), static_cast<IFileRecoveryParse*>(fat_.get()),
                                     static_cast<IFileRecoveryParse*>(exfat_.get()),
                                     static_cast<IFileRecoveryParse*>(ntfs_.get()),
                                     static_cast<IFileRecoveryParse*>(carving_.get())}) {
    if (!engine) continue;
    // A stopped search ends here; anything else a log could not give is left out.
    if (const ResultCode rc = engine->QueryCategory(filter, out); rc == kScanStopCode) return rc;
  }
  // Duplicates across engines are matched by data start sector through DataStartOf before the list
  // is sorted.
  RemoveDuplicates(out);
  SortListing(out);
  return kSuccess;
}

}  // namespace selvane
