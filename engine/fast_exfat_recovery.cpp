#include "engine/fast_exfat_recovery.h"

#include <algorithm>

#include "engine/exfat_file_data.h"
#include "engine/signatures/content_match.h"
#include "results/file_names.h"

namespace selvane {
namespace {

uint64_t ClustersFor(uint64_t length, uint32_t clusterBytes) { return (length + clusterBytes - 1) / clusterBytes; }

}  // namespace

// ---------------------------------------------------------------------------
// Opening

ResultCode CFastExFatRecovery::OpenVolume() {
  bool found = false;
  if (const ResultCode rc = ReadExFatBootRegion(source_, geometry_, found); rc != kSuccess) return rc;
  if (!found) return kInvalidParameter;
  const uint32_t bps = geometry_.bytesPerSector;
  if (!volume_.Place(source_, bps)) return kInvalidParameter;
  sectorBuffer_.assign(bps, 0);

  // The FAT is read through the FAT32 reader: 32-bit entries, cluster numbers
  // below 2^28 (the probe refuses larger counts).
  FatVolumeGeometry table;
  table.type = FatType::Fat32;
  table.bytesPerSector = bps;
  table.sectorsPerCluster = geometry_.sectorsPerCluster;
  table.reservedSectors = geometry_.fatOffset;
  table.fatCount = 1;
  table.sectorsPerFat = geometry_.fatLength;
  table.totalSectors = geometry_.volumeSectors;
  table.rootCluster = geometry_.rootCluster;
  table.firstDataSector = geometry_.clusterHeapOffset;
  table.clusterCount = geometry_.clusterCount;
  fat_.Attach(&source_.device, table, volume_.start + geometry_.fatOffset);
  return kSuccess;
}

// ---------------------------------------------------------------------------
// Clusters

ResultCode CFastExFatRecovery::EnsureBitmap() {
  if (bitmap_.IsLoaded()) return kSuccess;
  std::vector<uint8_t> root;
  if (!ReadDirectoryBytes(ItemClusters(geometry_.rootCluster, kExFatMaxDirectoryBytes, true), root))
    return kReadFault;
  uint32_t first = 0;
  uint64_t length = 0;
  if (!FindExFatBitmapEntry(ByteReader(root), first, length)) return kFileNotFound;
  length = std::min<uint64_t>(length, (uint64_t{geometry_.clusterCount} + 7) / 8);
  std::vector<uint32_t> clusters = ItemClusters(first, length, true);
  if (clusters.size() < ClustersFor(length, geometry_.ClusterBytes())) clusters = ItemClusters(first, length, false);
  std::vector<uint8_t> bytes;
  if (!ReadDirectoryBytes(clusters, bytes)) return kReadFault;
  bytes.resize(std::min<size_t>(bytes.size(), length));
  bitmap_.AssignBytes(bytes, geometry_.clusterCount);
  return kSuccess;
}

bool CFastExFatRecovery::ClusterFree(uint32_t cluster) const {
  // Without the bitmap nothing is known to be in use.
  return !bitmap_.IsLoaded() || !bitmap_.IsAllocated(uint64_t{cluster} - 2);
}

CFastExFatRecovery::DataPlan CFastExFatRecovery::PlanData(uint32_t first, uint64_t length, bool noFatChain,
                                                          bool deleted) {
  const uint64_t count = ClustersFor(length, geometry_.ClusterBytes());
  if (count <= 1 || noFatChain) return {false, true};
  if (!deleted) return {true, true};
  // A deleted file's chain is followed only when it is still whole: every
  // cluster free, none twice, and an end mark exactly where the size ends.
  std::unordered_set<uint32_t> seen;
  uint32_t cluster = first;
  for (uint64_t i = 0; i < count; ++i) {
    if (!geometry_.IsDataCluster(cluster) || !ClusterFree(cluster) || !seen.insert(cluster).second) return {false, false};
    uint32_t next = 0;
    if (fat_.NextFatEntry(cluster, next) != kSuccess) return {false, false};
    const FatLink link = ClassifyFatEntry(next, fat_.Geometry());
    if (i + 1 == count) return link == FatLink::End ? DataPlan{true, true} : DataPlan{false, false};
    if (link != FatLink::Next) return {false, false};
    cluster = next;
  }
  return {false, false};
}

std::vector<uint32_t> CFastExFatRecovery::ItemClusters(uint32_t first, uint64_t length, bool followChain) {
  const uint64_t count = std::min<uint64_t>(ClustersFor(length, geometry_.ClusterBytes()), geometry_.clusterCount);
  std::vector<uint32_t> clusters;
  uint32_t cluster = first;
  for (uint64_t i = 0; i < count && geometry_.IsDataCluster(cluster); ++i) {
    clusters.push_back(cluster);
    if (!followChain) {
      ++cluster;
      continue;
    }
    uint32_t next = 0;
    if (fat_.NextFatEntry(cluster, next) != kSuccess || ClassifyFatEntry(next, fat_.Geometry()) != FatLink::Next)
      break;
    cluster = next;
  }
  return clusters;
}

bool CFastExFatRecovery::ReadDirectoryBytes(const std::vector<uint32_t>& clusters, std::vector<uint8_t>& out) {
  // The buffer grows with what was read: a damaged length cannot make it large
  // before the reads fail.
  const uint32_t clusterBytes = geometry_.ClusterBytes();
  out.clear();
  for (size_t i = 0; i < clusters.size(); ++i) {
    out.resize((i + 1) * clusterBytes);
    uint32_t read = 0;
    ReadVolumeSectors(geometry_.ClusterSector(clusters[i]), geometry_.sectorsPerCluster, out.data() + i * clusterBytes,
                      read);
    if (read != geometry_.sectorsPerCluster) {
      out.resize(i * clusterBytes);  // a read error ends the directory there
      return i != 0;
    }
  }
  return !clusters.empty();
}

// ---------------------------------------------------------------------------
// The scan

void CFastExFatRecovery::StartWalk() {
  folders_.clear();
  EnsureBitmap();  // a volume without a readable bitmap is still walked; nothing then counts as in use
}

const CFastTreeEngine::TreeFolder* CFastExFatRecovery::WalkedFolder(uint32_t cluster) const {
  auto it = folders_.find(cluster);
  return it == folders_.end() ? nullptr : &it->second;
}

void CFastExFatRecovery::ReadDirectory(uint32_t directory) {
  const bool isRoot = directory == geometry_.rootCluster;
  const FolderInfo* info = nullptr;
  std::vector<uint32_t> clusters;
  if (isRoot) {
    clusters = ItemClusters(directory, kExFatMaxDirectoryBytes, true);
  } else {
    auto it = folders_.find(directory);
    if (it == folders_.end()) return;
    info = &it->second;
    const bool deleted = info->record.FolderDeleted != 0;
    const uint64_t length = std::min(info->dataLength, kExFatMaxDirectoryBytes);
    const DataPlan plan = PlanData(directory, length, info->noFatChain, deleted);
    clusters = ItemClusters(directory, length, plan.followChain);
    // A deleted folder whose clusters are in use again now holds something else.
    if (deleted && std::any_of(clusters.begin(), clusters.end(), [&](uint32_t c) { return !ClusterFree(c); })) {
      folders_.erase(it);
      return;
    }
  }
  // Clusters met before (a loop, or two folders naming one cluster) end the directory there.
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (!readClusters_.insert(clusters[i]).second) {
      clusters.resize(i);
      break;
    }
  }
  std::vector<uint8_t> bytes;
  if (!ReadDirectoryBytes(clusters, bytes)) return;

  const bool inheritedDeleted = info && info->record.FolderDeleted != 0;
  const uint32_t depth = info ? info->depth : 0;
  const uint32_t clusterBytes = geometry_.ClusterBytes();
  ForEachExFatEntrySet(ByteReader(bytes), true, [&](const ExFatEntrySet& found, size_t offset) {
    ExFatEntrySet set = found;
    if (!FitExFatSetToVolume(set, geometry_)) return;
    const uint64_t entrySector = AbsoluteSector(geometry_.ClusterSector(clusters[offset / clusterBytes]) +
                                                (offset % clusterBytes) / geometry_.bytesPerSector);
    if (set.IsDirectory())
      AddFolder(set, directory, depth, set.deleted || inheritedDeleted, entrySector);
    else if (set.deleted || inheritedDeleted)
      LogFile(set, directory, depth, entrySector);
  });
}

void CFastExFatRecovery::AddFolder(const ExFatEntrySet& set, uint32_t parent, uint32_t parentDepth, bool deleted,
                                   uint64_t entrySector) {
  const uint32_t cluster = set.firstCluster;
  if (cluster == parent || cluster == geometry_.rootCluster || !geometry_.IsDataCluster(cluster)) return;
  if (readClusters_.contains(cluster)) return;
  auto existing = folders_.find(cluster);
  // A live entry is never displaced by a deleted one naming the same cluster.
  if (existing != folders_.end() && (existing->second.record.FolderDeleted == 0 || deleted)) return;

  FolderInfo info;
  info.record = VolumeRecord(geometry_.ClusterBytes(), geometry_.clusterHeapOffset);
  TakeExFatEntrySet(info.record, set, entrySector);
  info.record.IsFolder = 1;
  info.record.FolderDeleted = deleted ? 1 : 0;
  info.parent = parent;
  info.depth = parentDepth + 1;
  info.noFatChain = set.noFatChain;
  info.dataLength = set.dataLength;
  folders_[cluster] = info;
  QueueFolder(cluster);
}

void CFastExFatRecovery::LogFile(const ExFatEntrySet& set, uint32_t directory, uint32_t depth,
                                 uint64_t entrySector) {
  ScanLogRecord& r = log_->NewRecord();
  r = VolumeRecord(geometry_.ClusterBytes(), geometry_.clusterHeapOffset);
  r.RecordNumber = log_->RecordCount();
  TakeExFatEntrySet(r, set, entrySector);
  log_->LinkRecord(MakeFolderKey(depth, directory), r.RecordNumber, r.ItemId, nullptr);
  const DataPlan plan = PlanData(set.firstCluster, set.dataLength, set.noFatChain, true);
  r.Intact = plan.trusted && CheckIntact(r, plan.followChain) ? 1 : 0;
  MarkFoldersToLog(directory);
}

bool CFastExFatRecovery::RunFree(uint32_t first, uint64_t count) const {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t cluster = uint64_t{first} + i;
    if (!geometry_.IsDataCluster(cluster) || !ClusterFree(static_cast<uint32_t>(cluster))) return false;
  }
  return true;
}

bool CFastExFatRecovery::CheckIntact(const ScanLogRecord& record, bool chainChecked) {
  if (record.FileSize == 0) return true;
  // A chain PlanData chose to follow is whole and free already; a contiguous run is checked here.
  if (!chainChecked && !RunFree(record.ItemId, ClustersFor(record.FileSize, geometry_.ClusterBytes()))) return false;
  const std::string_view extension = NameExtension(record.NameView());
  if (extension.empty()) return true;
  const uint64_t relative = geometry_.ClusterSector(record.ItemId);
  std::span<uint8_t> sector(sectorBuffer_.data(), geometry_.bytesPerSector);
  uint32_t read = 0;
  if (ReadVolumeSectors(relative, 1, sector.data(), read) != kSuccess) return true;
  return ContentMatchesExtension(sector, extension, source_.device, geometry_.bytesPerSector, AbsoluteSector(relative));
}

// ---------------------------------------------------------------------------
// Reading found files

ResultCode CFastExFatRecovery::CopyFileData(const ScanLogRecord& record, uint64_t maxBytes, const DataSink& sink,
                                            const CopyProgress& progress, bool& stopped) {
  stopped = false;
  // The FAT and bitmap consulted below are this volume's: a record of another volume does not fit.
  if (record.ClusterBytes != geometry_.ClusterBytes() || record.PartitionStart != source_.start ||
      record.DataAreaSector != geometry_.clusterHeapOffset)
    return kInvalidParameter;
  if (record.FileSize > geometry_.HeapBytes()) return kInvalidParameter;
  const uint64_t size = std::min(record.FileSize, maxBytes);
  if (size == 0) return kSuccess;
  if (!geometry_.IsDataCluster(record.ItemId)) return kInvalidParameter;
  EnsureBitmap();

  // The entry set tells whether the file had a chain and how much of it was
  // written; a set that cannot be read again (it crossed into a cluster
  // elsewhere) counts as chained and fully written, which the chain check covers.
  const ExFatVolumeAccess volume{&source_.device, volume_.start, geometry_};
  ExFatEntrySet set;
  const bool reread = RereadExFatEntrySet(volume, record, set);
  const bool noFatChain = reread && set.noFatChain;
  const uint64_t valid = reread ? std::min(set.validDataLength, record.FileSize) : record.FileSize;
  const DataPlan plan = PlanData(record.ItemId, record.FileSize, noFatChain, true);
  const std::vector<uint32_t> clusters = ItemClusters(record.ItemId, size, plan.followChain);
  return CopyExFatClusters(volume, clusters, size, valid, sink, progress, stopped);
}

// ---------------------------------------------------------------------------
// Free space for the deep scan

ResultCode CFastExFatRecovery::LoadAllocationBitmap() {
  if (!IsOpen()) return NotOpenReason();
  return EnsureBitmap();
}

ResultCode CFastExFatRecovery::FindFreeRun(uint64_t& sector, uint64_t& sectorCount) {
  FindFreeDeviceRun(bitmap_, source_, volume_, geometry_.bytesPerSector, geometry_.clusterHeapOffset, geometry_.sectorsPerCluster,
                    sector, sectorCount);
  return 1;
}

}  // namespace selvane
