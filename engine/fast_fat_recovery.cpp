/*
 * Recovers deleted files from FAT12, FAT16 and FAT32 volumes in fast mode. OpenVolume parses the
 * boot sector and attaches the FAT. ReadDirectory then reads each queued directory: the fixed root
 * in one pass, any other directory cluster by cluster along its chain. Along the way it joins
 * long-name runs, queues subfolders through AddFolder and logs deleted files through LogFile. When
 * a deleted FAT32 entry has a zero high cluster word, the guess functions try high words and keep
 * the first free cluster whose first sector fits. sectorBuffer_ and checkSector_ are shared by the
 * guesses and CheckIntact, so a sector just read for a guess is not read again.
 */
#include "engine/fast_fat_recovery.h"

#include <algorithm>
#include <cstdio>

#include "engine/signatures/content_match.h"
#include "results/file_names.h"
#include "platform/output_files.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "results/categories.h"

namespace selvane {
namespace {

// Bytes of boot region read at open: 8 sectors of 512 bytes, or one 4096-byte sector.
constexpr uint32_t kBootSectorBytes = 4096;
// High words 0 through 256 inclusive are tried, so up to 257 candidates per entry.
constexpr uint32_t kHighWordGuesses = 256;

}  // namespace

// ---------------------------------------------------------------------------
// Opening

ResultCode CFastFatRecovery::OpenVolume() {
  // With 512-byte sectors count is 4096/512 = 8; sectors of 8192 bytes give 0, raised to 1 so at
  // least one sector is read.
  const uint32_t count = std::max<uint32_t>(1, kBootSectorBytes / source_.sectorSize);
  std::vector<uint8_t> boot(size_t{count} * source_.sectorSize);
  uint32_t read = 0;
  ResultCode rc = ReadSectors(static_cast<int32_t>(count), source_.device, boot.data(), source_.start, source_.sectorSize,
                              read);
  if (rc != kSuccess) return rc;
  if (!ParseFatBootSector(boot, geometry_)) return kInvalidParameter;
  const uint32_t bps = geometry_.bytesPerSector;
  // Everything below is counted in the volume's own sectors; the partition must
  // start on one of them.
  if (!volume_.Place(source_, bps)) return kInvalidParameter;
  sectorBuffer_.assign(bps, 0);
  // The FAT begins right after the reserved sectors, counted from the volume's own start.
  fat_.Attach(&source_.device, geometry_, volume_.start + geometry_.reservedSectors);
  return kSuccess;
}

// ---------------------------------------------------------------------------
// The scan

const CFastTreeEngine::TreeFolder* CFastFatRecovery::WalkedFolder(uint32_t cluster) const {
  auto it = folders_.find(cluster);
  return it == folders_.end() ? nullptr : &it->second;
}

// A ".." entry stores 0 when its parent is the root, so 0 is mapped to the root's id before
// comparing parents.
uint32_t CFastFatRecovery::NormalizeParent(uint32_t cluster) const {
  return cluster == 0 ? geometry_.RootId() : cluster;
}

// Checks the first two 32-byte entries for "." (a directory) and "..". A parent of UINT32_MAX
// skips the parent comparison and accepts any "..".
bool CFastFatRecovery::StartsLikeDirectory(const uint8_t* sector, size_t length, uint32_t parent) const {
  ByteReader r(sector, length);
  if (!r.Fits(0, 2 * kFatEntrySize)) return false;
  const FatDirectoryEntry dot = ParseDirectoryEntry(r, 0);
  const FatDirectoryEntry dotDot = ParseDirectoryEntry(r, kFatEntrySize);
  if (!dot.IsDotEntry() || !dot.IsDirectory() || !dotDot.IsDotDotEntry()) return false;
  return parent == UINT32_MAX || NormalizeParent(dotDot.FirstCluster(geometry_.IsFat32())) == NormalizeParent(parent);
}

// A non-root directory is read only if AddFolder registered it in folders_; an unknown cluster
// returns without reading.
void CFastFatRecovery::ReadDirectory(uint32_t directory) {
  const bool isRoot = directory == geometry_.RootId();
  const bool fixedRoot = isRoot && !geometry_.IsFat32();
  FolderInfo* info = nullptr;
  if (!isRoot) {
    auto it = folders_.find(directory);
    if (it == folders_.end()) return;
    info = &it->second;
  }
  const bool inheritedDeleted = info && info->record.FolderDeleted != 0;
  const uint32_t depth = info ? info->depth : 0;
  const uint32_t bps = geometry_.bytesPerSector;
  // The fixed FAT12/16 root is read whole in one pass. A zero here would leave an empty buffer, so
  // nothing is read.
  const uint32_t sectorsPerRead = fixedRoot ? geometry_.rootDirSectors : geometry_.sectorsPerCluster;
  if (sectorsPerRead == 0) return;
  std::vector<uint8_t>& buffer = clusterBuffer_;
  buffer.resize(size_t{sectorsPerRead} * bps);

  LongNameRun longName;
  bool longNameDeleted = false;
  uint32_t cluster = directory;
  bool first = true;
  // At most clusterCount + 1 passes, a bound independent of the chain's contents.
  for (uint64_t clustersRead = 0; clustersRead <= geometry_.clusterCount; ++clustersRead) {
    const uint64_t sector = fixedRoot ? geometry_.rootDirSector : geometry_.ClusterSector(cluster);
    uint32_t read = 0;
    if (ReadVolumeSectors(sector, sectorsPerRead, buffer.data(), read) != kSuccess) return;

    if (first) {
      first = false;
      if (info) {
        // The first cluster must still hold this directory: its "." and ".."
        // entries, and for a deleted folder a ".." naming the folder it was
        // found in (else the cluster now belongs to another directory).
        const uint32_t parent = info->record.FolderDeleted ? info->parent : UINT32_MAX;
        if (!StartsLikeDirectory(buffer.data(), buffer.size(), parent)) {
          folders_.erase(directory);
          return;
        }
        // Marked walked so AddFolder can no longer replace this record once files may be filed
        // under it.
        info->walked = true;
      }
      // readClusters_ is shared by every directory of the walk, so a cluster reached twice is read
      // only once.
      readClusters_.insert(directory);
    }

    ByteReader bytes(buffer.data(), buffer.size());
    const size_t entries = buffer.size() / kFatEntrySize;
    bool ended = false;
    for (size_t i = 0; i < entries; ++i) {
      const size_t offset = i * kFatEntrySize;
      // A first byte of 0x00 marks the end of the directory: no later entry in this buffer or
      // later cluster is read.
      if (bytes.U8(offset) == 0x00) {
        ended = true;
        break;
      }
      std::span<const uint8_t> entryBytes = bytes.Span(offset, kFatEntrySize);
      std::span<const uint8_t> nextBytes =
          i + 1 < entries ? bytes.Span(offset + kFatEntrySize, kFatEntrySize) : std::span<const uint8_t>{};
      // An implausible entry also breaks any long-name run in progress, so the name cannot attach
      // to a later entry.
      if (!IsPlausibleEntry(entryBytes, nextBytes)) {
        longName.Reset();
        continue;
      }
      const FatDirectoryEntry entry = ParseDirectoryEntry(bytes, offset);
      if (entry.IsLongName()) {
        // A run belongs to one entry: live parts never join deleted ones.
        if (entry.IsDeleted() != longNameDeleted) longName.Reset();
        longNameDeleted = entry.IsDeleted();
        longName.Add(bytes, offset);
        continue;
      }
      if (entry.IsVolumeLabel()) {
        longName.Reset();
        continue;
      }
      std::string name;
      // A deleted short entry takes only a deleted run's name, and a live one only a live run's;
      // otherwise the 8.3 name is used.
      if (longName.HasName() && longNameDeleted == entry.IsDeleted()) name = longName.Name();
      if (name.empty()) name = ShortEntryName(entry);
      longName.Reset();

      // Offset 1056 with 512-byte sectors lies in the buffer's third sector, giving sector + 2.
      const uint64_t entrySector = AbsoluteSector(sector + offset / bps);
      if (entry.IsDirectory()) {
        if (!entry.IsDotEntry() && !entry.IsDotDotEntry())
          AddFolder(entry, name, entry.IsDeleted() || inheritedDeleted, directory, depth, entrySector);
      } else if (entry.IsArchive() && (entry.IsDeleted() || inheritedDeleted)) {
        LogFile(entry, name, directory, depth, entrySector);
      }
    }
    if (ended || fixedRoot) break;
    const uint32_t next = fat_.NextDirectoryCluster(cluster);
    // A zero, self-pointing or already-read next cluster ends the chain, so loops and shared
    // clusters end the walk.
    if (next == 0 || next == cluster || readClusters_.contains(next)) break;
    readClusters_.insert(next);
    cluster = next;
  }
}

void CFastFatRecovery::AddFolder(const FatDirectoryEntry& entry, const std::string& name, bool deleted,
                                 uint32_t parent, uint32_t parentDepth, uint64_t entrySector) {
  uint32_t cluster = entry.FirstCluster(geometry_.IsFat32());
  // A deleted FAT32 entry with a zero high word gets its cluster guessed from the low word and the
  // expected parent.
  if (geometry_.IsFat32() && entry.IsDeleted() && entry.clusterHigh == 0)
    cluster = GuessDirectoryCluster(entry.clusterLow, parent);
  if (cluster == parent || cluster == geometry_.RootId() || !geometry_.IsDataCluster(cluster)) return;

  auto existing = folders_.find(cluster);
  if (existing != folders_.end()) {
    // A folder already read keeps its record (files are filed under it), and a
    // live entry is never displaced by a deleted one naming the same cluster.
    if (existing->second.walked) return;
    if (!existing->second.ownEntryDeleted && entry.IsDeleted()) return;
  }
  FolderInfo info;
  info.record = VolumeRecord(geometry_.ClusterBytes(), geometry_.firstDataSector);
  TakeFatEntry(info.record, entry, name, entrySector);
  info.record.IsFolder = 1;
  info.record.FolderDeleted = deleted ? 1 : 0;
  // Set after TakeFatEntry because the cluster may be a guess rather than the entry's stored
  // value.
  info.record.ItemId = cluster;
  info.parent = parent;
  info.depth = parentDepth + 1;
  info.ownEntryDeleted = entry.IsDeleted();
  folders_[cluster] = info;
  QueueFolder(cluster);
}

void CFastFatRecovery::LogFile(const FatDirectoryEntry& entry, const std::string& name, uint32_t directory,
                               uint32_t depth, uint64_t entrySector) {
  uint32_t cluster = entry.FirstCluster(geometry_.IsFat32());
  const std::string_view extension = NameExtension(name);
  // Guessing needs a nonzero size and an extension, since a candidate is accepted only by matching
  // the extension against its first sector.
  if (geometry_.IsFat32() && entry.IsDeleted() && entry.clusterHigh == 0 && entry.size != 0 && !extension.empty())
    cluster = GuessFileCluster(entry.clusterLow, extension);

  ScanLogRecord& r = log_->NewRecord();
  r = VolumeRecord(geometry_.ClusterBytes(), geometry_.firstDataSector);
  r.RecordNumber = log_->RecordCount();
  TakeFatEntry(r, entry, name, entrySector);
  r.ItemId = cluster;
  // Files are filed under the key of their directory's cluster and depth, the same key later
  // queries look up.
  log_->LinkRecord(MakeFolderKey(depth, directory), r.RecordNumber, cluster, nullptr);
  r.Intact = CheckIntact(r) ? 1 : 0;
  MarkFoldersToLog(directory);
}

// Returns at once when the sector is already in sectorBuffer_. The cache mark is cleared before
// reading, so a failed read never leaves a stale match.
bool CFastFatRecovery::ReadCheckSector(uint64_t relativeSector) {
  if (relativeSector == checkSector_) return true;
  checkSector_ = UINT64_MAX;
  uint32_t read = 0;
  if (ReadVolumeSectors(relativeSector, 1, sectorBuffer_.data(), read) != kSuccess) return false;
  checkSector_ = relativeSector;
  return true;
}

uint32_t CFastFatRecovery::GuessDirectoryCluster(uint16_t low, uint32_t parent) {
  // When every cluster number fits in 16 bits, the low word alone is the cluster.
  if (geometry_.MaxCluster() <= 0xFFFF) return low;  // no cluster number has a high word
  for (uint32_t high = 0; high <= kHighWordGuesses; ++high) {
    // Low word 0x1234 with high word 2 gives candidate 0x21234.
    const uint64_t candidate = (uint64_t{high} << 16) | low;
    if (candidate > geometry_.MaxCluster()) break;
    // A cluster in use belongs to a live item, whatever its first bytes say.
    if (!geometry_.IsDataCluster(candidate) || !fat_.IsFree(static_cast<uint32_t>(candidate))) continue;
    const auto cluster = static_cast<uint32_t>(candidate);
    // A read error stops the search and the low word is returned.
    if (!ReadCheckSector(geometry_.ClusterSector(cluster))) break;
    if (StartsLikeDirectory(sectorBuffer_.data(), sectorBuffer_.size(), parent)) return cluster;
  }
  // No candidate looked like this folder's directory, so the stored low word is kept.
  return low;
}

uint32_t CFastFatRecovery::GuessFileCluster(uint16_t low, std::string_view extension) {
  if (geometry_.MaxCluster() <= 0xFFFF) return low;
  for (uint32_t high = 0; high <= kHighWordGuesses; ++high) {
    const uint64_t candidate = (uint64_t{high} << 16) | low;
    if (candidate > geometry_.MaxCluster()) break;
    if (!geometry_.IsDataCluster(candidate) || !fat_.IsFree(static_cast<uint32_t>(candidate))) continue;
    const uint64_t relative = geometry_.ClusterSector(static_cast<uint32_t>(candidate));
    if (!ReadCheckSector(relative)) break;
    if (ContentMatchesExtension(sectorBuffer_, extension, source_.device, geometry_.bytesPerSector, AbsoluteSector(relative)))
      return static_cast<uint32_t>(candidate);
  }
  return low;
}

bool CFastFatRecovery::CheckIntact(const ScanLogRecord& record) {
  const std::string_view extension = NameExtension(record.NameView());
  if (extension.empty() || record.FileSize == 0) return true;
  // A non-data cluster leaves nothing to recover from, so the record is marked not intact.
  if (!geometry_.IsDataCluster(record.ItemId)) return false;  // no data cluster to recover from
  const uint64_t relative = geometry_.ClusterSector(record.ItemId);
  // The sector is often the one the cluster guess has just read.
  if (!ReadCheckSector(relative)) return true;
  return ContentMatchesExtension(sectorBuffer_, extension, source_.device, geometry_.bytesPerSector, AbsoluteSector(relative));
}

// ---------------------------------------------------------------------------
// Reading found files

ResultCode CFastFatRecovery::CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                                          const CopyProgress& progress, bool& stopped) {
  stopped = false;
  const uint32_t bps = geometry_.bytesPerSector;
  // Cluster sizes must be a nonzero whole number of sectors; an oversized one returns kWriteFault,
  // the others kInvalidParameter.
  if (record.ClusterBytes > kMaxClusterBytes) return kWriteFault;
  if (record.ClusterBytes == 0 || record.ClusterBytes % bps != 0) return kInvalidParameter;
  // The FAT followed below is this volume's: a record of another volume does not fit.
  if (record.PartitionStart != source_.start || record.DataAreaSector != geometry_.firstDataSector)
    return kInvalidParameter;
  const uint64_t size = std::min(record.FileSize, maxBytes);
  if (size == 0) return kSuccess;
  if (!geometry_.IsDataCluster(record.ItemId)) return kInvalidParameter;
  // No file is larger than the data area; a damaged size must not make the
  // copy run around a looping chain for gigabytes.
  if (record.FileSize > uint64_t{geometry_.clusterCount} * geometry_.ClusterBytes()) return kInvalidParameter;

  const uint32_t sectorsPerCluster = record.ClusterBytes / bps;
  std::vector<uint8_t> buffer(record.ClusterBytes);
  uint32_t cluster = record.ItemId;
  uint64_t done = 0;
  // Each pass consumes one cluster of the size, so the loop ends even on a chain
  // that runs in a circle.
  while (done < size) {
    // Cluster 2 is the first in the data area. With 8 sectors per cluster, cluster 5 starts 24
    // sectors past DataAreaSector.
    const uint64_t sector = volume_.start + record.DataAreaSector + uint64_t{cluster - 2} * sectorsPerCluster;
    uint32_t read = 0;
    ResultCode rc = ReadSectors(static_cast<int32_t>(sectorsPerCluster), source_.device, buffer.data(), sector, bps, read);
    // Nothing read means failure. A success or kInvalidParameter code is reported as kReadFault so
    // the caller sees a read error.
    if (read == 0) return rc != kSuccess && rc != kInvalidParameter ? rc : kReadFault;
    if (rc != kSuccess) return rc;
    const uint64_t chunk = std::min<uint64_t>(buffer.size(), size - done);
    rc = sink({buffer.data(), static_cast<size_t>(chunk)});
    if (rc != kSuccess) return rc;
    done += chunk;
    // Any nonzero answer from the progress callback stops the copy and is returned as the result,
    // with stopped set.
    if (const int32_t answer = progress.BytesDone(done); answer != 0) {
      stopped = true;
      return answer;
    }
    if (done == size) break;
    cluster = fat_.NextFileCluster(cluster);
    if (cluster == 0) return kReadFault;  // no free cluster left to continue in
  }
  return kSuccess;
}

// ---------------------------------------------------------------------------
// Free space for the deep scan

ResultCode CFastFatRecovery::LoadAllocationBitmap() {
  if (!IsOpen()) return NotOpenReason();
  return bitmap_.Load(fat_, geometry_);
}

// Works from bitmap_, which LoadAllocationBitmap fills from the FAT; cluster runs are turned into
// device sectors from the data area's start.
ResultCode CFastFatRecovery::FindFreeRun(uint64_t& sector, uint64_t& sectorCount) {
  FindFreeDeviceRun(bitmap_, source_, volume_, geometry_.bytesPerSector, geometry_.firstDataSector, geometry_.sectorsPerCluster,
                    sector, sectorCount);
  return 1;
}

}  // namespace selvane
