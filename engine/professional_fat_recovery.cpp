/*
 * Rebuilds the folders and files of a lost or reformatted FAT volume from directory sectors
 * reported by a walk. Geometries come from boot sectors or are learned from pairs of directory
 * starts, each carrying a vote count. OnDirectoryStart and OnDirectorySector map each sector to a
 * geometry and directory cluster, from the current cluster run, an attached FAT's chains or a
 * cluster start; a sector they cannot place is kept for FinishFatWalk. Names cut at a sector's end
 * wait as tails to be joined with a later sector. Files are logged at once when a geometry is
 * known, otherwise they wait. Folders gather in tables and are logged at the finish, and
 * CopyFileData reads consecutive clusters without the FAT.
 */
#include "engine/professional_fat_recovery.h"

#include <algorithm>
#include <cstdio>

#include "engine/fat_boot_sector.h"
#include "engine/fat_volume.h"
#include "engine/signatures/content_match.h"
#include "platform/output_files.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "results/categories.h"

namespace selvane {
namespace {

// Bytes read at the partition start to look for a boot sector, rounded down to whole sectors but
// at least one.
constexpr uint32_t kBootProbeBytes = 4096;
// The guess loops run from 0 to this value inclusive, trying 257 high words.
constexpr uint32_t kHighWordGuesses = 256;
// A directory holds at most 65,536 entries of 32 bytes.
constexpr uint64_t kMaxDirectoryBytes = 65536 * 32;
// Folder levels followed upwards at most; deeper chains are damage (or a loop).
constexpr size_t kMaxFolderDepth = 1024;
// A cut long name has at most this many entries (LongNameRun::kMaxParts).
constexpr size_t kMaxTailBytes = LongNameRun::kMaxParts * kFatEntrySize;

// Geometry index in the upper 32 bits, cluster in the lower, so one cluster number under two
// geometries gets two cache slots. Example: geometry 1, cluster 5 gives 0x100000005.
uint64_t CacheKey(uint32_t geometry, uint32_t cluster) { return (uint64_t{geometry} << 32) | cluster; }

uint32_t EntryCluster(const FatDirectoryEntry& entry) {
  // Example: high word 1 and low word 2 give cluster 65538.
  return (uint32_t{entry.clusterHigh} << 16) | entry.clusterLow;
}

// Fields every record of this engine carries from its directory entry.
ScanLogRecord RecordFromEntry(const ScannedFatEntry& scanned, uint16_t sourceId, uint64_t sector) {
  const FatDirectoryEntry& e = scanned.entry;
  ScanLogRecord r;
  r.VolumeLetter = sourceId;
  r.EngineCode = kEngineProFat;
  r.IsFolder = e.IsDirectory() ? 1 : 0;
  r.FolderDeleted = e.IsDirectory() && e.IsDeleted() ? 1 : 0;
  // Starts intact; WriteFile replaces this with a content check for files.
  r.Intact = 1;
  // ItemId carries the entry's first cluster; AddFolder and WriteFile may replace it with a
  // guessed one.
  r.ItemId = EntryCluster(e);
  TakeFatEntry(r, e, scanned.name, sector);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

ResultCode CProfessionalFatRecovery::OpenImage(const std::string& imagePath, uint16_t sourceId) {
  // An engine that is already open ignores the new image and reports success.
  if (open_) return kSuccess;
  openResult_ = OpenImageFile(imagePath, device_);
  if (openResult_ != kSuccess) return openResult_;
  // Images are read as 512-byte sectors.
  bytesPerSector_ = 512;
  driveNumber_ = -1;
  partitionStart_ = 0;
  sectorCount_ = device_.totalSectors;
  return OpenDevice(sourceId);
}

ResultCode CProfessionalFatRecovery::OpenPartition(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                                   uint16_t sourceId) {
  if (open_) return kSuccess;
  openResult_ = OpenPhysicalDrive(driveNumber, device_);
  if (openResult_ != kSuccess) return openResult_;
  bytesPerSector_ = GetDriveSectorSize(device_);
  driveNumber_ = driveNumber;
  partitionStart_ = firstSector;
  // Directories of a lost volume may lie anywhere on the drive.
  sectorCount_ = device_.totalSectors != 0 ? device_.totalSectors : sectorCount;
  return OpenDevice(sourceId);
}

ResultCode CProfessionalFatRecovery::OpenDevice(uint16_t sourceId) {
  sourceId_ = sourceId;
  // One sector of scratch space, shared by ReadSector's callers: each read overwrites what the
  // last one left.
  sectorBuffer_.assign(bytesPerSector_, 0);
  open_ = true;
  openResult_ = kSuccess;
  return kSuccess;
}

ResultCode CProfessionalFatRecovery::ReadDeviceSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                                                       uint32_t& read) const {
  read = 0;
  // Reports why the open failed, or kInvalidHandle when no open was tried.
  if (!open_) return openResult_ != kSuccess ? openResult_ : kInvalidHandle;
  return ReadSectors(static_cast<int32_t>(count), device_, buffer, sector, bytesPerSector_, read);
}

// ---------------------------------------------------------------------------
// Starting the walk

void CProfessionalFatRecovery::ResetWalk() {
  geometries_.clear();
  geometryVotes_.clear();
  bootGeometryFound_ = false;
  // Cluster 2 is the root until a boot sector names another.
  rootCluster_ = 2;
  observations_.clear();
  folderTable_.clear();
  ancestorTable_.clear();
  pendingFiles_.clear();
  keptSectors_.clear();
  nameTails_.clear();
  currentRun_.reset();
  fats_.clear();
  directoryOfCluster_.clear();
  writtenFolders_.clear();
  heads_.clear();
  depths_.clear();
}

ResultCode CProfessionalFatRecovery::StartFatLog(const std::string& logName) {
  ResetWalk();
  const std::string name =
      logName.empty() ? MakeLogName(kProFatLogPrefix, static_cast<int64_t>(partitionStart_)) : logName;
  if (const ResultCode rc = StartScanLog(name); rc != kSuccess) return rc;
  // A reopened log already holds the folders its earlier walk wrote.
  for (const DirInfoEntry& entry : log_->FolderIndex()) writtenFolders_.push_back(entry.folderId);
  std::sort(writtenFolders_.begin(), writtenFolders_.end());
  return kSuccess;
}

ResultCode CProfessionalFatRecovery::PrepareFatWalk() {
  // Example: 512-byte sectors read 8 sectors; 4096-byte sectors read 1; larger sectors still read
  // 1.
  const uint32_t count = std::max<uint32_t>(1, kBootProbeBytes / bytesPerSector_);
  std::vector<uint8_t> boot(size_t{count} * bytesPerSector_);
  uint32_t read = 0;
  const ResultCode rc = ReadDeviceSectors(partitionStart_, count, boot.data(), read);
  if (rc != kSuccess) return rc;
  const std::optional<BootGeometry> found = GeometryFromBootSector(boot, bytesPerSector_, partitionStart_);
  // No boot sector is not an error: geometries can still be learned from directory starts.
  if (!found) return kSuccess;
  // The boot geometry takes index 0 with no votes, which NearestGeometry relies on to skip it once
  // others exist.
  geometries_.push_back(found->geometry);
  geometryVotes_.push_back(0);
  rootCluster_ = found->rootCluster;
  bootGeometryFound_ = true;
  AttachFat(boot, partitionStart_, static_cast<GeometryIndex>(geometries_.size() - 1));
  return kSuccess;
}

ResultCode CProfessionalFatRecovery::AddPartitionBootSector(std::span<const uint8_t> bootSector,
                                                            uint64_t partitionStart) {
  const std::optional<BootGeometry> found = GeometryFromBootSector(bootSector, bytesPerSector_, partitionStart);
  // A geometry already known adds nothing, and its FAT is not attached a second time.
  if (!found || std::find(geometries_.begin(), geometries_.end(), found->geometry) != geometries_.end())
    return kSuccess;
  geometries_.push_back(found->geometry);
  geometryVotes_.push_back(0);
  AttachFat(bootSector, partitionStart, static_cast<GeometryIndex>(geometries_.size() - 1));
  return kSuccess;
}

void CProfessionalFatRecovery::AttachFat(std::span<const uint8_t> bootSector, uint64_t partitionStart,
                                         GeometryIndex geometry) {
  FatVolumeGeometry volume;
  // A boot sector with another sector size than the drive's gets no FAT.
  if (!ParseFatBootSector(bootSector, volume) || volume.bytesPerSector != bytesPerSector_) return;
  auto fat = std::make_unique<CFatTable>();
  // The first FAT begins right after the reserved sectors.
  fat->Attach(&device_, volume, partitionStart + volume.reservedSectors);
  // After a format the FAT describes the new volume; a FAT that does not
  // begin with the media byte is no FAT to follow at all.
  const std::optional<FatBiosParameterBlock> boot = ReadFatBiosParameterBlock(bootSector);
  uint32_t first = 0;
  // The low byte of FAT entry 0 must equal the boot sector's media byte.
  if (!boot || fat->NextFatEntry(0, first) != kSuccess || (first & 0xFF) != boot->mediaByte) return;
  fats_[geometry] = std::move(fat);
  // A FAT32 root directory has no "." entry to begin it: its clusters are known from here.
  if (volume.IsDataCluster(volume.rootCluster)) {
    // The root cluster owns itself, so DirectoryByFat finds it like a chained cluster.
    directoryOfCluster_.try_emplace(CacheKey(geometry, volume.rootCluster), volume.rootCluster);
    FollowDirectoryChain(geometry, volume.rootCluster);
  }
}

void CProfessionalFatRecovery::FollowDirectoryChain(GeometryIndex geometry, uint32_t directory) {
  const auto fat = fats_.find(geometry);
  if (fat == fats_.end()) return;
  // A directory holds at most 65,536 entries; a longer chain is damage (or a loop).
  const uint64_t limit = kMaxDirectoryBytes / (uint64_t{geometries_[geometry].sectorsPerCluster} * bytesPerSector_) + 1;
  uint32_t cluster = directory;
  for (uint64_t steps = 0; steps < limit; ++steps) {
    uint32_t value = 0;
    if (fat->second->NextFatEntry(cluster, value) != kSuccess) return;
    // A free entry: a deleted directory, whose clusters the FAT no longer knows.
    if (ClassifyFatEntry(value, fat->second->Geometry()) != FatLink::Next || value == directory) return;
    // A cluster already owned stops the walk: its first owner stays, and a chain that loops into
    // itself ends.
    if (!directoryOfCluster_.try_emplace(CacheKey(geometry, value), directory).second) return;
    cluster = value;
  }
}

// Owned when a geometry's FAT chain already maps the cluster starting at s to a directory;
// Unresolved when some FAT marks that cluster in use but no known chain owns it yet; NotKnown
// otherwise. The first Owned geometry wins.
CProfessionalFatRecovery::ChainAnswer CProfessionalFatRecovery::DirectoryByFat(uint64_t s, ClusterRun& run) {
  ChainAnswer answer = ChainAnswer::NotKnown;
  for (auto& [geometry, fat] : fats_) {
    const std::optional<uint32_t> cluster = geometries_[geometry].ClusterStartingAt(s);
    if (!cluster) continue;
    if (auto owner = directoryOfCluster_.find(CacheKey(geometry, *cluster)); owner != directoryOfCluster_.end()) {
      run = ClusterRun{geometry, *cluster, s, owner->second};
      return ChainAnswer::Owned;
    }
    uint32_t value = 0;
    if (fat->NextFatEntry(*cluster, value) == kSuccess && value != 0) answer = ChainAnswer::Unresolved;
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Geometries

std::optional<CProfessionalFatRecovery::GeometryIndex> CProfessionalFatRecovery::GeometryFor(uint32_t cluster,
                                                                                             uint64_t sector) const {
  // The first geometry, by index, under which the cluster begins exactly at this sector.
  for (GeometryIndex i = 0; i < geometries_.size(); ++i) {
    const std::optional<uint64_t> first = geometries_[i].ClusterSector(cluster);
    if (first && *first == sector) return i;
  }
  return std::nullopt;
}

std::optional<CProfessionalFatRecovery::GeometryIndex> CProfessionalFatRecovery::GeometryHolding(
    uint32_t cluster, uint64_t sector) const {
  for (GeometryIndex i = 0; i < geometries_.size(); ++i)
    if (geometries_[i].ClusterHolds(cluster, sector)) return i;
  return std::nullopt;
}

std::optional<CProfessionalFatRecovery::GeometryIndex> CProfessionalFatRecovery::NearestGeometry(
    uint64_t sector) const {
  if (geometries_.empty()) return std::nullopt;
  // After a format the boot sector describes the new volume, not the old one
  // whose directories were learned.
  const GeometryIndex from = bootGeometryFound_ && geometries_.size() >= 2 ? 1 : 0;
  std::optional<GeometryIndex> best;
  for (GeometryIndex i = from; i < geometries_.size(); ++i) {
    const uint64_t start = geometries_[i].DataStart();
    // Picks the geometry whose data area starts last at or before the sector.
    if (start <= sector && (!best || start > geometries_[*best].DataStart())) best = i;
  }
  // Falls back to index 0 even when the sector lies before every data area, so any geometry at all
  // yields an answer.
  return best ? best : GeometryIndex{0};
}

std::optional<CProfessionalFatRecovery::ClusterRun> CProfessionalFatRecovery::ClusterStart(uint64_t sector,
                                                                                          bool provenOnly) const {
  // Of the geometries under which the sector begins a cluster, the one that
  // placed the most subdirectory starts: after a format with other sizes the
  // boot sector describes the new volume, while the old directories vote for
  // the geometry learned from them.
  std::optional<ClusterRun> best;
  for (GeometryIndex i = 0; i < geometries_.size(); ++i) {
    if (provenOnly && geometryVotes_[i] == 0) continue;
    // Only a strictly larger vote count replaces the current choice, so ties keep the lower index.
    if (best && geometryVotes_[i] <= geometryVotes_[best->geometry]) continue;
    // A run found here is a directory's first cluster, so it is its own directory.
    if (std::optional<uint32_t> cluster = geometries_[i].ClusterStartingAt(sector))
      best = ClusterRun{i, *cluster, sector, *cluster};
  }
  return best;
}

void CProfessionalFatRecovery::LearnFrom(uint32_t cluster, uint64_t sector) {
  for (const auto& [otherCluster, otherSector] : observations_) {
    // The new observation is paired with each earlier one; the first pair that yields a geometry
    // adds it and ends the search.
    if (std::optional<FatGeometry> g = LearnGeometry(cluster, sector, otherCluster, otherSector, partitionStart_)) {
      geometries_.push_back(*g);
      // A learned geometry starts with one vote.
      geometryVotes_.push_back(1);  // the earlier subdirectory start it places
      break;
    }
  }
  // Every observation is kept for later pairs, including one that just produced a geometry.
  observations_.emplace_back(cluster, sector);
}

// ---------------------------------------------------------------------------
// The sectors of the walk

ResultCode CProfessionalFatRecovery::OnDirectoryStart(std::span<const uint8_t> sector, uint64_t s) {
  if (!log_) return kSuccess;
  const ByteReader reader(sector);
  // A directory start needs room for the "." and ".." entries.
  if (!reader.Fits(0, 2 * kFatEntrySize)) return kSuccess;
  const uint32_t cluster = EntryCluster(ParseDirectoryEntry(reader, 0));
  // A "." naming no data cluster gives no position to learn from, so the sector is treated as an
  // ordinary directory sector.
  if (cluster < 2) return OnDirectorySector(sector, s);  // a "." that names no data cluster

  std::optional<GeometryIndex> geometry = GeometryFor(cluster, s);
  if (!geometry) {
    const size_t known = geometries_.size();
    LearnFrom(cluster, s);
    // GeometryFor runs again because LearnFrom may have added a geometry that places this cluster
    // here.
    geometry = GeometryFor(cluster, s);
    // Waiting files fit none of the geometries known when they were found.
    if (geometries_.size() > known) PlacePendingExactly(static_cast<GeometryIndex>(known));
  }
  if (geometry) {
    // Each directory start placed by a geometry is a vote ClusterStart uses to prefer it.
    ++geometryVotes_[*geometry];
    // Sectors after this one and inside this cluster belong to the same directory.
    currentRun_ = ClusterRun{*geometry, cluster, s, cluster};
    FollowDirectoryChain(*geometry, cluster);
  } else {
    // Reset so the following sectors do not inherit an older directory.
    currentRun_.reset();
  }

  DirectoryPiece piece;
  piece.geometry = geometry;
  piece.cluster = cluster;
  piece.directorySector = s;
  piece.firstSector = s;
  std::span<const uint8_t> bytes = sector;
  ScanDirectoryBytes(bytes, scan_);
  if (scan_.end == FatScanEnd::CutName) {
    // A sector kept earlier may hold the rest of the name.
    const uint8_t checksum = scan_.cutChecksum;
    for (auto it = keptSectors_.begin(); it != keptSectors_.end(); ++it) {
      const ByteReader kept(it->second);
      if (!kept.Fits(0, kFatEntrySize)) continue;
      const uint8_t first = kept.U8(0);
      bool continues = false;
      // A long-name continuation must share the cut checksum and, when a geometry is known, lie
      // inside this directory's cluster; a short entry continues the name when its own checksum
      // matches.
      if (kept.U8(11) == kAttrLongName) {
        continues = kept.U8(13) == checksum && (!geometry || geometries_[*geometry].ClusterHolds(cluster, it->first));
      } else if (first != 0 && first != kFatDeletedMark) {
        continues = ShortNameChecksum(kept.Span(0, 11)) == checksum;
      }
      if (!continues) continue;
      // This sector followed by the kept one, with boundary and secondSector telling
      // ParseDirectory which entries came from which sector.
      joined_.assign(sector.begin(), sector.end());
      joined_.insert(joined_.end(), it->second.begin(), it->second.end());
      piece.boundary = sector.size();
      piece.secondSector = it->first;
      // Erased before its bytes are used: the bytes were already copied into joined_, and the loop
      // ends right after.
      keptSectors_.erase(it);
      bytes = joined_;
      ScanDirectoryBytes(bytes, scan_);
      break;
    }
  }
  ParseDirectory(bytes, piece);
  return kSuccess;
}

ResultCode CProfessionalFatRecovery::OnDirectorySector(std::span<const uint8_t> sector, uint64_t s) {
  if (!log_) return kSuccess;
  // A sector that continues a waiting cut name is parsed joined to it and nothing else.
  if (auto tail = FindTail(sector, s); tail != nameTails_.end()) {
    ParseWithTail(tail, sector, s);
    return kSuccess;
  }
  DirectoryPiece piece;
  piece.firstSector = s;
  ClusterRun chained;
  ChainAnswer byFat = ChainAnswer::NotKnown;
  // Inside the current run's cluster and after its start, the sector belongs to the run's
  // directory.
  if (currentRun_ && s > currentRun_->sector &&
      geometries_[currentRun_->geometry].ClusterHolds(currentRun_->cluster, s)) {
    piece.geometry = currentRun_->geometry;
    piece.cluster = currentRun_->directory;
  } else if (byFat = DirectoryByFat(s, chained); byFat == ChainAnswer::Owned) {
    // A later cluster of a directory whose chain the FAT gave.
    currentRun_ = chained;
    // The piece takes the chain's directory, not the cluster itself, so later clusters of one
    // directory share one folder id.
    piece.geometry = chained.geometry;
    piece.cluster = chained.directory;
  } else if (std::optional<ClusterRun> start = byFat == ChainAnswer::NotKnown
                                                   ? ClusterStart(s, /*provenOnly=*/true)
                                                   : std::nullopt) {
    // Only when no FAT spoke is a cluster start in a geometry with votes trusted.
    currentRun_ = start;
    piece.geometry = start->geometry;
    piece.cluster = start->cluster;
  } else if (byFat == ChainAnswer::Unresolved) {
    // A cluster in use whose directory start comes later in the walk: its
    // sectors wait until the end, when every chain is known.
    currentRun_.reset();
  }
  // An unplaced sector waits for FinishFatWalk; a second report of the same sector replaces the
  // first copy.
  if (!piece.geometry) {
    keptSectors_.insert_or_assign(s, std::vector<uint8_t>(sector.begin(), sector.end()));
    return kSuccess;
  }
  ScanDirectoryBytes(sector, scan_);
  ParseDirectory(sector, piece);
  return kSuccess;
}

std::vector<CProfessionalFatRecovery::NameTail>::iterator CProfessionalFatRecovery::FindTail(
    std::span<const uint8_t> sector, uint64_t s) {
  const ByteReader reader(sector);
  // No waiting tails, or too short a sector for one entry, means no match.
  if (nameTails_.empty() || !reader.Fits(0, kFatEntrySize)) return nameTails_.end();
  const uint8_t first = reader.U8(0);
  const bool longName = reader.U8(11) == kAttrLongName;
  const uint8_t checksum = longName ? reader.U8(13) : ShortNameChecksum(reader.Span(0, 11));
  return std::find_if(nameTails_.begin(), nameTails_.end(), [&](const NameTail& tail) {
    // A long-name entry carries its checksum at byte 13.
    if (longName) return checksum == tail.checksum;
    if (first == kFatDeletedMark) {
      // A deleted 8.3 entry lost its name's first byte: only nearness tells
      // (within the tail's cluster, or the very next sector).
      const uint32_t span = tail.geometry ? geometries_[*tail.geometry].sectorsPerCluster : 1;
      // Example: with 8 sectors per cluster, a tail at sector 1000 matches sectors 1001 to 1008.
      return s > tail.sector && s - tail.sector <= span;
    }
    // A first byte of 0 marks the end of a directory, which continues nothing.
    return first != 0 && checksum == tail.checksum;
  });
}

void CProfessionalFatRecovery::ParseWithTail(std::vector<NameTail>::iterator tail, std::span<const uint8_t> sector,
                                             uint64_t s) {
  // Moved out and erased first, since the iterator is not valid once the vector changes.
  NameTail taken = std::move(*tail);
  nameTails_.erase(tail);
  DirectoryPiece piece;
  piece.geometry = taken.geometry;
  piece.cluster = taken.cluster;
  piece.directorySector = taken.directorySector;
  // The geometry may have been learned after the tail was stored; its directory's start sector
  // recovers it.
  if (!piece.geometry && taken.directorySector) piece.geometry = GeometryFor(taken.cluster, *taken.directorySector);
  piece.boundary = taken.bytes.size();
  piece.firstSector = taken.sector;
  piece.secondSector = s;
  // When the new sector is still inside the tail's cluster, the run restarts at that cluster so
  // the following sectors join it too.
  if (piece.geometry && geometries_[*piece.geometry].ClusterHolds(taken.cluster, s)) {
    if (std::optional<uint64_t> first = geometries_[*piece.geometry].ClusterSector(taken.cluster))
      currentRun_ = ClusterRun{*piece.geometry, taken.cluster, *first, taken.cluster};
  }
  joined_ = std::move(taken.bytes);
  joined_.insert(joined_.end(), sector.begin(), sector.end());
  ScanDirectoryBytes(joined_, scan_);
  ParseDirectory(joined_, piece);
}

// ---------------------------------------------------------------------------
// Parsing directory bytes

void CProfessionalFatRecovery::ParseDirectory(std::span<const uint8_t> bytes, const DirectoryPiece& piece) {
  uint32_t directory = piece.cluster;
  for (const ScannedFatEntry& scanned : scan_.entries) {
    // Entries before the boundary came from the first sector, the rest from the second.
    const uint64_t sector = scanned.offset < piece.boundary ? piece.firstSector : piece.secondSector;
    const FatDirectoryEntry& entry = scanned.entry;
    if (entry.IsDirectory()) {
      if (entry.IsDotEntry()) {
        // A "." with a data cluster names the directory these entries belong to.
        if (EntryCluster(entry) >= 2) directory = EntryCluster(entry);
      } else if (!entry.IsDotDotEntry()) {
        AddFolder(scanned, directory, piece.geometry, sector);
      }
    } else if (entry.IsArchive()) {
      AddFile(scanned, directory, piece, sector);
    }
  }
  if (scan_.end != FatScanEnd::CutName) return;
  NameTail tail;
  tail.checksum = scan_.cutChecksum;
  tail.geometry = piece.geometry;
  tail.cluster = directory;
  // A name cut at the end of joined bytes belongs to the later sector.
  tail.sector = bytes.size() > piece.boundary ? piece.secondSector : piece.firstSector;
  tail.directorySector = piece.directorySector;
  // At most kMaxTailBytes from the cut point are kept.
  const size_t length = std::min(bytes.size() - scan_.cutOffset, kMaxTailBytes);
  tail.bytes.assign(bytes.end() - static_cast<ptrdiff_t>(length), bytes.end());
  nameTails_.push_back(std::move(tail));
}

void CProfessionalFatRecovery::AddFolder(const ScannedFatEntry& scanned, uint32_t directory,
                                         std::optional<GeometryIndex> geometry, uint64_t sector) {
  const FatDirectoryEntry& entry = scanned.entry;
  uint32_t cluster = EntryCluster(entry);
  // A deleted entry's cluster high word is zero, so it is guessed from clusters that start like a
  // directory.
  if (geometry && entry.IsDeleted() && entry.clusterHigh == 0) cluster = GuessDirectoryCluster(entry.clusterLow, *geometry);
  // Cluster 0 or 1, or a folder naming its own directory, is not kept.
  if (cluster < 2 || cluster == directory) return;

  auto existing = folderTable_.find(cluster);
  // A deleted entry never displaces a live one that names the same cluster.
  if (existing != folderTable_.end() && !existing->second.entryDeleted && entry.IsDeleted()) return;
  FoundFolder folder;
  folder.record = RecordFromEntry(scanned, sourceId_, sector);
  folder.record.ItemId = cluster;
  // RecordNumber holds the parent directory's cluster until WriteFolders assigns a log slot.
  folder.record.RecordNumber = directory;
  folder.geometry = geometry;
  folder.entryDeleted = entry.IsDeleted();
  if (geometry) FillGeometry(folder.record, *geometry);
  folderTable_.insert_or_assign(cluster, std::move(folder));
}

void CProfessionalFatRecovery::AddFile(const ScannedFatEntry& scanned, uint32_t directory, const DirectoryPiece& piece,
                                       uint64_t sector) {
  const FatDirectoryEntry& entry = scanned.entry;
  ScanLogRecord record = RecordFromEntry(scanned, sourceId_, sector);
  // A high word is guessed only for a deleted entry with data and an extension, because the guess
  // checks content against the extension.
  const bool guessHighWord =
      entry.IsDeleted() && entry.clusterHigh == 0 && entry.size != 0 && !ExtensionOf(scanned.name).empty();
  if (piece.geometry) {
    WriteFile(record, guessHighWord, directory, *piece.geometry);
  } else if (piece.directorySector) {
    record.RecordNumber = directory;
    pendingFiles_.push_back(PendingFile{record, *piece.directorySector, guessHighWord, false});
  }
  // Ancestors are entered even without a geometry, so its folders can still be written.
  EnterAncestors(directory, piece.geometry, sector);
}

void CProfessionalFatRecovery::FillGeometry(ScanLogRecord& record, GeometryIndex geometry) const {
  const FatGeometry& g = geometries_[geometry];
  // Cluster size in bytes, which CopyFileData divides back into sectors.
  record.ClusterBytes = bytesPerSector_ * g.sectorsPerCluster;
  record.DataAreaSector = g.dataAreaSector;
  record.PartitionStart = g.partitionStart;
}

void CProfessionalFatRecovery::WriteFile(ScanLogRecord record, bool guessHighWord, uint32_t directory,
                                         GeometryIndex geometry) {
  if (guessHighWord)
    record.ItemId = GuessFileCluster(static_cast<uint16_t>(record.ItemId), ExtensionOf(record.NameView()), geometry);
  FillGeometry(record, geometry);
  record.IsFolder = 0;
  record.Intact = CheckIntact(record, geometry);
  // The parent key is the directory's depth and id, the same key WriteFolders gives that folder's
  // contents.
  const FolderKey parent = MakeFolderKey(Depth(directory, geometry), KeyId(directory));
  ScanLogRecord& slot = log_->NewRecord();
  // The slot's own number is copied into the record before the record overwrites the slot.
  record.RecordNumber = slot.RecordNumber;
  slot = record;
  log_->LinkRecord(parent, record.RecordNumber, record.ItemId, nullptr);
}

void CProfessionalFatRecovery::EnterAncestors(uint32_t directory, std::optional<GeometryIndex> geometry,
                                              uint64_t sector) {
  visited_.clear();
  uint32_t cluster = directory;
  for (size_t step = 0; step < kMaxFolderDepth; ++step) {
    // The climb ends at the root or at a cluster below 2.
    if (cluster < 2 || IsRoot(cluster)) return;
    // A cluster seen twice in this climb means a loop in the parent links.
    if (std::find(visited_.begin(), visited_.end(), cluster) != visited_.end()) return;
    visited_.push_back(cluster);
    auto [it, added] = ancestorTable_.try_emplace(cluster, Ancestor{geometry, sector});
    // An ancestor first entered without a geometry takes the first geometry offered later.
    if (!added && !it->second.geometry && geometry) it->second = Ancestor{geometry, sector};

    uint32_t parent = 0;
    if (auto folder = folderTable_.find(cluster); folder != folderTable_.end()) {
      parent = folder->second.record.RecordNumber;
      // Above a known folder, the climb uses that folder's geometry and its entry's sector.
      if (folder->second.geometry) geometry = folder->second.geometry;
      sector = folder->second.record.LocationSector;
    } else {
      // An unknown folder can only be followed through its ".." when a geometry says where its
      // cluster lies.
      if (!geometry) return;
      const ClusterHead head = HeadOf(cluster, *geometry);
      if (!head.readable || !head.directory) return;
      parent = head.parent;
      // The parent's first sector under this geometry, or the current sector when it has none.
      sector = geometries_[*geometry].ClusterSector(parent).value_or(sector);
    }
    if (parent == cluster) return;
    cluster = parent;
  }
}

// ---------------------------------------------------------------------------
// Reads under a geometry

bool CProfessionalFatRecovery::ReadSector(uint64_t sector) {
  uint32_t read = 0;
  // Success needs the read to succeed and to fill exactly one sector.
  return ReadDeviceSectors(sector, 1, sectorBuffer_.data(), read) == kSuccess && read == 1;
}

CProfessionalFatRecovery::ClusterHead CProfessionalFatRecovery::HeadOf(uint32_t cluster, GeometryIndex geometry) {
  auto [it, added] = heads_.try_emplace(CacheKey(geometry, cluster));
  // Results are cached per geometry and cluster, unreadable ones included, so each cluster is read
  // at most once.
  if (!added) return it->second;
  ClusterHead& head = it->second;
  const std::optional<uint64_t> sector = geometries_[geometry].ClusterSector(cluster);
  if (!sector || !ReadSector(*sector)) return head;
  head.readable = true;
  head.directory = selvane::IsDirectoryStartSector(sectorBuffer_);
  // The second entry of a directory start is "..", whose cluster is the parent.
  if (head.directory) head.parent = EntryCluster(ParseDirectoryEntry(ByteReader(sectorBuffer_), kFatEntrySize));
  return head;
}

uint32_t CProfessionalFatRecovery::Depth(uint32_t cluster, GeometryIndex geometry) {
  if (IsRoot(cluster)) return 0;
  const uint64_t key = CacheKey(geometry, cluster);
  // A depth is cached the first time it is computed and never revised.
  if (auto cached = depths_.find(key); cached != depths_.end()) return cached->second;
  // Each level up adds one; a directory whose first cluster no longer starts
  // with "." and ".." is counted as one level below the root.
  uint32_t depth = 0;
  depthVisited_.clear();
  uint32_t current = cluster;
  while (!IsRoot(current) && depth < kMaxFolderDepth) {
    if (std::find(depthVisited_.begin(), depthVisited_.end(), current) != depthVisited_.end()) break;
    depthVisited_.push_back(current);
    ++depth;
    const ClusterHead head = HeadOf(current, geometry);
    // Example: cluster 50 whose ".." names 40, whose ".." names the root, gets depth 2; an
    // unreadable or non-directory level stops the count there.
    if (!head.readable || !head.directory || head.parent == current) break;
    current = head.parent;
  }
  depths_.emplace(key, depth);
  return depth;
}

uint32_t CProfessionalFatRecovery::GuessDirectoryCluster(uint16_t low, GeometryIndex geometry) {
  for (uint32_t high = 0; high <= kHighWordGuesses; ++high) {
    const uint32_t candidate = (high << 16) | low;
    if (candidate < 2) continue;
    const std::optional<uint64_t> sector = geometries_[geometry].ClusterSector(candidate);
    // Candidates grow with the high word, so the first one past the device ends the search.
    if (!sector || *sector >= device_.totalSectors) break;
    const ClusterHead head = HeadOf(candidate, geometry);
    if (!head.readable) break;
    // Example: low word 5 with high word 3 tries cluster 196613.
    if (head.directory) return candidate;
  }
  // With no match the low word alone is the answer.
  return low;
}

uint32_t CProfessionalFatRecovery::GuessFileCluster(uint16_t low, std::string_view extension,
                                                    GeometryIndex geometry) {
  for (uint32_t high = 0; high <= kHighWordGuesses; ++high) {
    const uint32_t candidate = (high << 16) | low;
    if (candidate < 2) continue;
    const std::optional<uint64_t> sector = geometries_[geometry].ClusterSector(candidate);
    if (!sector || *sector >= device_.totalSectors || !ReadSector(*sector)) break;
    // The first candidate whose first sector matches the extension's content wins.
    if (ContentMatchesExtension(sectorBuffer_, extension, device_, bytesPerSector_, *sector)) return candidate;
  }
  return low;
}

uint32_t CProfessionalFatRecovery::CheckIntact(const ScanLogRecord& record, GeometryIndex geometry) {
  const std::string_view extension = ExtensionOf(record.NameView());
  // A file with no extension or no data cannot be checked and counts as intact.
  if (extension.empty() || record.FileSize == 0) return 1;
  if (record.ItemId < 2) return 0;  // no data cluster to read it from
  const std::optional<uint64_t> sector = geometries_[geometry].ClusterSector(record.ItemId);
  // An unreadable first sector also counts as intact.
  if (!sector || !ReadSector(*sector)) return 1;
  return ContentMatchesExtension(sectorBuffer_, extension, device_, bytesPerSector_, *sector) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Files that waited for a geometry

size_t CProfessionalFatRecovery::PendingFileCount() const {
  // Counts only files still waiting.
  return static_cast<size_t>(
      std::count_if(pendingFiles_.begin(), pendingFiles_.end(), [](const PendingFile& p) { return !p.written; }));
}

void CProfessionalFatRecovery::WritePending(PendingFile& pending, GeometryIndex geometry) {
  // A waiting file keeps its directory's cluster in RecordNumber.
  const uint32_t directory = pending.record.RecordNumber;
  // WriteFile takes a copy, so the stored record keeps the directory in RecordNumber.
  WriteFile(pending.record, pending.guessHighWord, directory, geometry);
  // Its folders above can be followed now that a geometry is known.
  EnterAncestors(directory, geometry, pending.record.LocationSector);
  // Marked rather than removed, so loops over pendingFiles_ stay valid; DropWrittenPending erases
  // later.
  pending.written = true;
}

void CProfessionalFatRecovery::DropWrittenPending() {
  std::erase_if(pendingFiles_, [](const PendingFile& p) { return p.written; });
}

void CProfessionalFatRecovery::PlacePendingExactly(GeometryIndex from) {
  if (pendingFiles_.empty()) return;
  // Geometries are tried in index order, so the lowest one that matches takes the file.
  for (GeometryIndex g = from; g < geometries_.size(); ++g) {
    for (PendingFile& pending : pendingFiles_) {
      if (pending.written) continue;
      const std::optional<uint64_t> first = geometries_[g].ClusterSector(pending.record.RecordNumber);
      // The geometry must place the directory's first cluster exactly at its recorded "." sector.
      if (first && *first == pending.directorySector) WritePending(pending, g);
    }
  }
  DropWrittenPending();
}

void CProfessionalFatRecovery::PlacePendingNearest() {
  for (PendingFile& pending : pendingFiles_) {
    if (pending.written) continue;
    // NearestGeometry answers whenever any geometry exists, so every file still waiting is written
    // here unless none does.
    if (std::optional<GeometryIndex> g = NearestGeometry(pending.record.LocationSector)) WritePending(pending, *g);
  }
  DropWrittenPending();
}

// ---------------------------------------------------------------------------
// Finishing

void CProfessionalFatRecovery::ParseKeptSector(uint64_t s, std::span<const uint8_t> bytes,
                                               std::optional<ClusterRun>& lastPlaced) {
  if (auto tail = FindTail(bytes, s); tail != nameTails_.end()) {
    ParseWithTail(tail, bytes, s);
    return;
  }
  DirectoryPiece piece;
  piece.firstSector = s;
  ClusterRun chained;
  // Order of trust: a FAT chain, then a cluster start under any geometry, then the cluster of the
  // sector placed before, then the nearest geometry's cluster.
  if (DirectoryByFat(s, chained) == ChainAnswer::Owned) {
    lastPlaced = chained;
    piece.geometry = chained.geometry;
    piece.cluster = chained.directory;
  } else if (std::optional<ClusterRun> start = ClusterStart(s, /*provenOnly=*/false)) {
    lastPlaced = start;
    piece.geometry = start->geometry;
    piece.cluster = start->cluster;
  }
  // Kept sectors come in ascending order, so the last placed run carries its directory into the
  // next sectors of its cluster.
  if (!piece.geometry && lastPlaced &&
      geometries_[lastPlaced->geometry].ClusterHolds(lastPlaced->cluster, s)) {
    piece.geometry = lastPlaced->geometry;
    piece.cluster = lastPlaced->directory;
  }
  if (!piece.geometry) {
    const std::optional<GeometryIndex> nearest = NearestGeometry(s);
    if (!nearest) return;
    // The cluster containing the sector becomes its directory's id.
    const std::optional<uint32_t> cluster = geometries_[*nearest].ClusterContaining(s);
    if (!cluster) return;
    piece.geometry = nearest;
    piece.cluster = *cluster;
  }
  ScanDirectoryBytes(bytes, scan_);
  ParseDirectory(bytes, piece);
}

ResultCode CProfessionalFatRecovery::FinishFatWalk() {
  if (!log_) return kSuccess;
  std::map<uint64_t, std::vector<uint8_t>> kept;
  // The kept sectors move to a local map and the member is emptied; the map replays them in
  // ascending order.
  kept.swap(keptSectors_);
  // With no geometry at all, kept sectors cannot be placed and are dropped.
  if (!geometries_.empty()) {
    std::optional<ClusterRun> lastPlaced;
    for (const auto& [s, bytes] : kept) ParseKeptSector(s, bytes, lastPlaced);
  }
  kept.clear();
  // Cut names never completed are discarded.
  nameTails_.clear();
  currentRun_.reset();

  // Files first: placing them enters the folders above them.
  PlacePendingExactly(0);
  PlacePendingNearest();
  // Folders come last so that the ancestors entered by the files just written are included.
  WriteFolders();
  folderTable_.clear();
  ancestorTable_.clear();
  log_->FlushLog();
  return kSuccess;
}

void CProfessionalFatRecovery::WriteFolders() {
  // Folder entries found after their files may lead further up than the walks
  // made when those files were logged: complete the chains first.
  std::vector<std::pair<uint32_t, Ancestor>> entered(ancestorTable_.begin(), ancestorTable_.end());
  for (const auto& [cluster, ancestor] : entered) EnterAncestors(cluster, ancestor.geometry, ancestor.sector);

  for (const auto& [cluster, ancestor] : ancestorTable_) {
    // Folders an earlier walk of this log wrote are not written twice.
    if (std::binary_search(writtenFolders_.begin(), writtenFolders_.end(), cluster)) continue;
    ScanLogRecord record;
    uint32_t parent = rootCluster_;
    std::optional<GeometryIndex> geometry;
    std::string name;
    if (auto found = folderTable_.find(cluster); found != folderTable_.end()) {
      record = found->second.record;
      // RecordNumber still holds the parent's cluster from AddFolder.
      parent = record.RecordNumber;
      geometry = found->second.geometry;
      // Without its own geometry, the folder takes the one in which its parent's cluster holds its
      // entry's sector.
      if (!geometry) geometry = GeometryHolding(parent, record.LocationSector);
      // A folder no geometry places is not written.
      if (!geometry) continue;
      name = std::string(record.NameView());
    } else {
      geometry = ancestor.geometry;
      if (!geometry) geometry = GeometryHolding(cluster, ancestor.sector);
      if (!geometry) continue;
      const ClusterHead head = HeadOf(cluster, *geometry);
      // An unnamed folder's parent comes from its "..", else stays the root cluster.
      if (head.readable && head.directory && head.parent != cluster) parent = head.parent;
      record.VolumeLetter = sourceId_;
      record.EngineCode = kEngineProFat;
      record.ItemId = cluster;
      record.LocationSector = geometries_[*geometry].ClusterSector(cluster).value_or(ancestor.sector);
      char text[32];
      // Room for "LostFolder" and any 32-bit cluster number.
      std::snprintf(text, sizeof text, "LostFolder%u", cluster);
      name = text;
      record.SetName(name);
    }
    FillGeometry(record, *geometry);
    record.IsFolder = 1;
    record.Intact = 1;
    record.FileSize = 0;
    // Filed under its parent's depth and id; its own contents sit under its own depth and id, as
    // WriteFile keys them.
    const FolderKey key = MakeFolderKey(Depth(parent, *geometry), KeyId(parent));
    ScanLogRecord& slot = log_->NewRecord();
    record.RecordNumber = slot.RecordNumber;
    slot = record;
    log_->LinkRecord(key, record.RecordNumber, cluster, name.c_str());
  }
}

// ---------------------------------------------------------------------------
// Reading found files

ResultCode CProfessionalFatRecovery::CheckRecord(const ScanLogRecord& record) const {
  if (!open_) return openResult_ != kSuccess ? openResult_ : kInvalidHandle;
  // Records of other engines are rejected.
  return record.EngineCode == kEngineProFat ? kSuccess : kInvalidParameter;
}

ResultCode CProfessionalFatRecovery::CopyFileData(const ScanLogRecord& record, uint64_t maxBytes,
                                                  const DataSink& sink, const CopyProgress& progress, bool& stopped) {
  stopped = false;
  const uint32_t bps = bytesPerSector_;
  // A cluster size above kMaxClusterBytes is reported as kWriteFault.
  if (record.ClusterBytes > kMaxClusterBytes) return kWriteFault;
  if (record.ClusterBytes == 0 || record.ClusterBytes % bps != 0) return kInvalidParameter;
  const uint64_t size = std::min(record.FileSize, maxBytes);
  if (size == 0) return kSuccess;
  if (record.ItemId < 2) return kInvalidParameter;  // no data cluster

  // The FAT is never read: the file goes on in the clusters that follow.
  const uint32_t sectorsPerCluster = record.ClusterBytes / bps;
  std::vector<uint8_t> buffer(record.ClusterBytes);
  // DataAreaSector is relative to the partition. Example: partition at 2048, data area 4000,
  // cluster 10 and 8 sectors per cluster give 2048 + 4000 + 64 = 6112.
  uint64_t sector = record.PartitionStart + record.DataAreaSector + uint64_t{record.ItemId - 2} * sectorsPerCluster;
  uint64_t done = 0;
  while (done < size) {
    // Only the sectors the file still needs: its last cluster may reach past
    // the end of the source.
    const uint64_t needed = (size - done + bps - 1) / bps;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(sectorsPerCluster, needed));
    uint32_t read = 0;
    const ResultCode rc = ReadDeviceSectors(sector, count, buffer.data(), read);
    // Nothing read is a read fault even when the call succeeded; a partial read that also failed
    // returns that failure.
    if (read == 0) return kReadFault;
    if (rc != kSuccess) return rc;
    // Only bytes actually read and still needed go to the sink.
    const uint64_t chunk = std::min<uint64_t>(uint64_t{read} * bps, size - done);
    if (const ResultCode written = sink({buffer.data(), static_cast<size_t>(chunk)}); written != kSuccess)
      return written;
    done += chunk;
    // A nonzero answer from progress stops the copy and is returned.
    if (const int32_t answer = progress.BytesDone(done); answer != 0) {
      stopped = true;
      return answer;
    }
    // The next cluster is taken to follow right after this one on disk.
    sector += sectorsPerCluster;
  }
  return kSuccess;
}

FolderKey CProfessionalFatRecovery::ContentsKey(const ScanLogRecord& folder, uint32_t expectedDepth) const {
  // A folder's contents are filed under its cluster at the depth its ".."
  // chain gave; that depth is the one the log holds for the cluster.
  const FolderKey expected = MakeFolderKey(expectedDepth, folder.ItemId);
  std::optional<FolderKey> other;
  // A key with the folder's id at the expected depth wins; otherwise the first other key with that
  // id is used.
  for (const auto& [key, records] : log_->Relation()) {
    if (FolderKeyId(key) != folder.ItemId) continue;
    if (key == expected) return key;
    if (!other) other = key;
  }
  // With no key for the folder at all, the expected key is returned.
  return other.value_or(expected);
}

}  // namespace selvane
