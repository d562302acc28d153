/*
 * Rebuilds the files and folders of an exFAT volume from the directory sectors a scan walk
 * reports, without following the FAT. StartLog clears the walk state. PrepareWalk looks for a
 * layout in the boot region. OnDirectorySector then either maps each sector to its cluster and
 * reads that cluster once, or, with no layout, keeps sector numbers and voting material.
 * FinishWalk learns a layout if needed, replays the kept sectors, and logs each file under its
 * folder key, then one record per folder. CopyFileData rebuilds a layout from a record's own
 * fields and copies a contiguous run of clusters.
 */
#include "engine/professional_exfat_recovery.h"

#include <algorithm>

#include "engine/signatures/content_match.h"
#include "results/file_names.h"

namespace selvane {
namespace {

// Folder id of the root: Depth stops climbing here, and a Folder whose parent is 0 is filed
// directly under the root.
constexpr uint32_t kRootId = 0;
// Bounds on what a walk without a layout keeps (memory stays bounded on a huge disk).
constexpr size_t kMaxKeptSectors = 1u << 20;
constexpr size_t kMaxStartSectors = 4096;
// Sixty-four folder starts against 4096 start sectors gives at most 262,144 pairs, each tried once
// per cluster size in LearnGeometry.
constexpr size_t kMaxFolderStarts = 64;

}  // namespace

// Only points the volume access at the source device; no sector is read until PrepareWalk.
ResultCode CProfessionalExFatRecovery::OpenVolume() {
  volume_.device = &source_.device;
  return kSuccess;
}

// ---------------------------------------------------------------------------
// The walk

ResultCode CProfessionalExFatRecovery::StartLog(const std::string& logName) {
  // Every walk container is emptied so a second walk starts fresh; a stale readClusters_ would
  // make ReadDirectoryCluster skip clusters it never read in this walk.
  readClusters_.clear();
  keptSectors_.clear();
  startSectors_.clear();
  folderStarts_.clear();
  found_.clear();
  folderSets_.clear();
  // An empty name starts a new log named from the prefix and the source's start sector; a given
  // name reopens that log.
  return StartScanLog(logName.empty() ? MakeLogName(kProExFatLogPrefix, static_cast<int64_t>(source_.start))
                                      : logName);
}

ResultCode CProfessionalExFatRecovery::PrepareWalk() {
  // Cleared first, so a missing or damaged boot region leaves the walk in keep-sectors mode rather
  // than using an old layout.
  haveGeometry_ = false;
  if (!IsOpen()) return NotOpenReason();
  ExFatGeometry g;
  bool found = false;
  if (const ResultCode rc = ReadExFatBootRegion(source_, g, found); rc != kSuccess) return rc;
  VolumeSpan span;
  // No boot region, or one that does not fit the source, is not an error: the walk goes on without
  // a layout and LearnGeometry may supply one later.
  if (!found || !span.Place(source_, g.bytesPerSector)) return kSuccess;
  volume_.geometry = g;
  volume_.volumeStart = span.start;
  haveGeometry_ = true;
  return kSuccess;
}

ResultCode CProfessionalExFatRecovery::OnDirectorySector(std::span<const uint8_t> data, uint64_t sector) {
  // Without an open log (StartLog not called or failed) the sector is ignored.
  if (!log_) return kSuccess;
  // With a known layout, no voting material is kept; the sector's cluster is read at once.
  if (haveGeometry_) return PlaceSector(sector);
  // Past 1,048,576 kept sectors, further directory sectors are dropped silently.
  if (keptSectors_.size() >= kMaxKeptSectors) return kSuccess;
  keptSectors_.push_back(sector);
  const ByteReader r(data);
  ExFatEntrySet first;
  // Only a sector whose first bytes parse as an entry set can be the first sector of a folder's
  // cluster, so only those become candidate starts.
  if (startSectors_.size() < kMaxStartSectors && ParseExFatEntrySet(r, 0, first)) startSectors_.push_back(sector);
  ForEachExFatEntrySet(r, false, [&](const ExFatEntrySet& set, size_t) {
    // Clusters below 2 are not heap clusters, so such folder entries cannot vote.
    if (set.IsDirectory() && set.firstCluster >= 2 && folderStarts_.size() < kMaxFolderStarts)
      folderStarts_.push_back(set.firstCluster);
  });
  return kSuccess;
}

// Every (folder first cluster, start sector) pair, at every power-of-two cluster size, votes for
// the heap offset that would put that cluster at that sector. Example with 512-byte sectors and
// shift 3 (8 sectors per cluster): folder 10 seen at relative sector 2080 gives offset 64 and heap
// 2016; folder 12 at 2096 gives offset 80 and heap 2016 again, so that key has two votes.
bool CProfessionalExFatRecovery::LearnGeometry() {
  struct Key {
    uint32_t shift;
    uint64_t heap;
    // Orders keys by shift, then heap, so ties in max_element resolve to the smallest cluster size
    // and then the smallest heap.
    bool operator<(const Key& o) const { return shift != o.shift ? shift < o.shift : heap < o.heap; }
  };
  std::map<Key, uint32_t> votes;
  const uint32_t bps = source_.sectorSize;
  for (uint32_t folder : folderStarts_) {
    for (uint64_t start : startSectors_) {
      // A start sector before the source's start cannot belong to this volume.
      if (start < source_.start) continue;
      const uint64_t relative = start - source_.start;
      // Shifts stop once one cluster would exceed kExFatMaxClusterBytes.
      for (uint32_t shift = 0; (uint64_t{bps} << shift) <= kExFatMaxClusterBytes; ++shift) {
        // Cluster 2 is the heap's first cluster, hence the minus 2; OnDirectorySector only kept
        // folders with firstCluster >= 2, so this cannot wrap.
        const uint64_t offset = uint64_t{folder - 2} << shift;
        // An offset past the start sector would put the heap before the volume, so that pair casts
        // no vote at that size.
        if (offset <= relative) ++votes[{shift, relative - offset}];
      }
    }
  }
  const auto best = std::max_element(votes.begin(), votes.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  // A layout needs at least two agreeing pairs, and its heap must begin inside the source.
  if (best == votes.end() || best->second < 2 || best->first.heap >= source_.sectors) return false;
  ExFatGeometry g;
  g.bytesPerSector = bps;
  g.sectorsPerCluster = 1u << best->first.shift;
  g.volumeSectors = source_.sectors;
  // The heap offset is clamped to the 32-bit field.
  g.clusterHeapOffset = static_cast<uint32_t>(std::min<uint64_t>(best->first.heap, UINT32_MAX));
  // The cluster count is what fits between the heap and the source's end, capped at the constant
  // shown.
  g.clusterCount = static_cast<uint32_t>(
      std::min<uint64_t>((source_.sectors - best->first.heap) / g.sectorsPerCluster, 0x0FFFFFF5u));
  volume_.geometry = g;
  // A learned layout assumes the volume begins at the source's first sector.
  volume_.volumeStart = source_.start;
  // A heap with no whole cluster left leaves the walk without a layout.
  haveGeometry_ = g.clusterCount != 0;
  return haveGeometry_;
}

ResultCode CProfessionalExFatRecovery::PlaceSector(uint64_t sector) {
  const ExFatGeometry& g = volume_.geometry;
  // Converts a source-sized sector into volume sectors. Example: a source with 4096-byte sectors
  // and a volume with 512-byte sectors turns sector 100 into 800.
  const uint64_t absolute = sector * source_.sectorSize / g.bytesPerSector;
  // Sectors before the heap (the boot region and FAT) hold no directory clusters.
  if (absolute < volume_.volumeStart + g.clusterHeapOffset) return kSuccess;
  // Example: volume start 2048, heap offset 2016, 8 sectors per cluster, absolute sector 4080
  // gives (4080 - 4064) / 8 + 2 = cluster 4.
  const uint64_t cluster = (absolute - volume_.volumeStart - g.clusterHeapOffset) / g.sectorsPerCluster + 2;
  if (!g.IsDataCluster(cluster)) return kSuccess;
  return ReadDirectoryCluster(static_cast<uint32_t>(cluster));
}

ResultCode CProfessionalExFatRecovery::ReadDirectoryCluster(uint32_t cluster) {
  // Many sectors of one cluster are reported; the set makes each cluster read and parsed only
  // once, even when its read yields nothing.
  if (!readClusters_.insert(cluster).second) return kSuccess;
  const ExFatGeometry& g = volume_.geometry;
  std::vector<uint8_t> bytes(g.ClusterBytes());
  uint32_t read = 0;
  const uint64_t first = volume_.AbsoluteSector(g.ClusterSector(cluster));
  ReadSectors(static_cast<int32_t>(g.sectorsPerCluster), source_.device, bytes.data(), first, g.bytesPerSector, read);
  // A failed read leaves the cluster marked read, so it is not retried; a short read keeps only
  // the sectors that arrived.
  if (read == 0) return kSuccess;
  bytes.resize(size_t{read} * g.bytesPerSector);
  // Old entries lie past an end-of-directory entry a new file may have written: read the whole cluster.
  ForEachExFatEntrySet(ByteReader(bytes), false, [&](const ExFatEntrySet& set, size_t offset) {
    auto found = std::make_unique<FoundSet>();
    found->set = set;
    // An entry set that cannot be fitted to this layout is dropped.
    if (!FitExFatSetToVolume(found->set, g)) return;
    found->directoryCluster = cluster;
    // The entry's own sector: the cluster's first sector plus the whole sectors before the entry's
    // byte offset.
    found->entrySector = first + offset / g.bytesPerSector;
    if (set.IsDirectory()) {
      // A folder that names a non-heap cluster, or its own directory cluster, is dropped entirely
      // rather than made a parent of itself.
      if (!g.IsDataCluster(set.firstCluster) || set.firstCluster == cluster) return;
      // emplace keeps the first folder seen for a first cluster; later duplicates stay in found_
      // but own nothing.
      folderSets_.emplace(set.firstCluster, found.get());
    }
    // found_ owns the sets; folderSets_ and Folder.entry hold raw pointers into them, so found_
    // must stay alive until FinishWalk has logged the folders.
    found_.push_back(std::move(found));
  });
  return kSuccess;
}

uint32_t CProfessionalExFatRecovery::FolderOf(uint32_t cluster) const {
  const uint32_t clusterBytes = volume_.geometry.ClusterBytes();
  // Finds the folder with the greatest first cluster not above this one. Its run is dataLength
  // rounded up to whole clusters, at least one. Example with 4096-byte clusters: a folder at 100
  // with dataLength 10000 owns 100 to 102, so 102 maps to 100 and 103 falls through.
  auto it = folderSets_.upper_bound(cluster);
  if (it != folderSets_.begin()) {
    --it;
    const uint64_t clusters = std::max<uint64_t>(1, (it->second->set.dataLength + clusterBytes - 1) / clusterBytes);
    if (cluster < uint64_t{it->first} + clusters) return it->first;
  }
  // No found folder owns it: the directory starts at the first of the run of
  // directory clusters before it that no folder owns either.
  uint32_t start = cluster;
  // Walks back over directory clusters that were read and that no folder run owns. Example:
  // clusters 200, 201 and 202 read with no folder entry gives folder id 200 for each of them.
  while (start > 2 && readClusters_.contains(start - 1) && !folderSets_.contains(start)) {
    auto owner = folderSets_.upper_bound(start - 1);
    if (owner != folderSets_.begin()) {
      --owner;
      const uint64_t clusters =
          std::max<uint64_t>(1, (owner->second->set.dataLength + clusterBytes - 1) / clusterBytes);
      if (start - 1 < uint64_t{owner->first} + clusters) break;
    }
    --start;
  }
  return start;
}

uint32_t CProfessionalExFatRecovery::Depth(uint32_t folder, std::map<uint32_t, Folder>& folders) const {
  // Climbs to the root or to a folder whose depth is known. A loop of parents
  // is cut where it closes, and a parent never logged counts as the root.
  std::vector<uint32_t> path;
  std::unordered_set<uint32_t> seen;
  uint32_t base = 0;
  // Fills depth for each folder on the climbed path, changing parents in the map where the climb
  // is cut; depth 1 means directly under the root.
  for (uint32_t id = folder; id != kRootId;) {
    auto it = folders.find(id);
    if (it == folders.end()) {
      // An unknown parent makes the last folder on the path a child of the root.
      if (!path.empty()) folders.at(path.back()).parent = kRootId;
      break;
    }
    if (it->second.depth != 0) {
      base = it->second.depth;
      break;
    }
    // When a folder repeats, the last one on the path is reparented to the root, which opens the
    // loop for later calls.
    if (!seen.insert(id).second) {
      folders.at(path.back()).parent = kRootId;
      break;
    }
    path.push_back(id);
    id = it->second.parent;
  }
  // Numbers top-down from the base. Example: a path of [A, B, C] where C's parent is the root
  // gives C 1, B 2 and A 3.
  for (auto p = path.rbegin(); p != path.rend(); ++p) folders.at(*p).depth = ++base;
  return folders.at(folder).depth;
}

ResultCode CProfessionalExFatRecovery::FinishWalk() {
  if (!log_) return kSuccess;
  // Without a boot layout, a learned layout lets the kept sectors be read now, in the order they
  // were reported.
  if (!haveGeometry_ && LearnGeometry())
    for (uint64_t sector : keptSectors_) PlaceSector(sector);
  keptSectors_.clear();
  startSectors_.clear();
  folderStarts_.clear();
  const ExFatGeometry& g = volume_.geometry;
  std::map<uint32_t, Folder> folders;
  // The folder of each directory holding a file, and the folders above it.
  auto addFolder = [&](uint32_t id) {
    // Climbs from a file's folder towards the root, adding each missing folder. Steps are capped
    // by the clusters read, which ends a parent loop, and climbing stops at an existing folder.
    for (size_t steps = 0; id != kRootId && !folders.contains(id) && steps <= readClusters_.size(); ++steps) {
      Folder f;
      auto own = folderSets_.find(id);
      if (own != folderSets_.end()) {
        f.entry = own->second;
        f.name = own->second->set.name;
        // The parent is whatever folder owns the cluster that held this folder's entry set.
        f.parent = FolderOf(own->second->directoryCluster);
        if (f.parent == id) f.parent = kRootId;
      } else {
        // A directory whose own entry set was never found keeps parent 0 and so lands in the root.
        f.name = "LostFolder" + std::to_string(id);
      }
      folders[id] = f;
      id = f.parent;
    }
  };
  // Only folders that hold a file, and those above them, are logged; a folder holding only
  // subfolders is logged only as someone's ancestor.
  for (const auto& found : found_)
    if (!found->set.IsDirectory()) addFolder(FolderOf(found->directoryCluster));

  std::vector<uint8_t> sector(g.bytesPerSector);
  for (const auto& found : found_) {
    const ExFatEntrySet& set = found->set;
    if (set.IsDirectory()) continue;
    const uint32_t folder = FolderOf(found->directoryCluster);
    ScanLogRecord& r = log_->NewRecord();
    r = VolumeRecord(g.ClusterBytes(), g.clusterHeapOffset);
    r.RecordNumber = log_->RecordCount();
    TakeExFatEntrySet(r, set, found->entrySector);
    const std::string_view extension = NameExtension(set.name);
    // The content check runs only for files with data and an extension; otherwise Intact keeps the
    // value the record was built with.
    if (set.dataLength != 0 && !extension.empty()) {
      const uint64_t first = volume_.AbsoluteSector(g.ClusterSector(set.firstCluster));
      uint32_t read = 0;
      // Only the file's first sector is checked; a failed read leaves Intact unchanged.
      if (ReadSectors(1, source_.device, sector.data(), first, g.bytesPerSector, read) == kSuccess)
        r.Intact = ContentMatchesExtension(sector, extension, source_.device, g.bytesPerSector, first) ? 1 : 0;
    }
    // Files are keyed by their folder's depth and id, the same pair under which a folder's
    // contents are expected.
    log_->LinkRecord(MakeFolderKey(Depth(folder, folders), folder), r.RecordNumber, r.ItemId, nullptr);
  }
  for (auto& [id, f] : folders) {
    const uint32_t depth = Depth(id, folders);
    ScanLogRecord& r = log_->NewRecord();
    r = VolumeRecord(g.ClusterBytes(), g.clusterHeapOffset);
    r.RecordNumber = log_->RecordCount();
    if (f.entry) TakeExFatEntrySet(r, f.entry->set, f.entry->entrySector);
    r.IsFolder = 1;
    r.FolderDeleted = 1;
    r.ItemId = id;
    r.SetName(f.name);
    const std::string name(r.NameView());
    // A folder is linked one level above its own depth under its parent's id, so a depth-1 folder
    // sits under (0, root). The name is copied into a string because LinkRecord takes a C string.
    log_->LinkRecord(MakeFolderKey(depth - 1, f.parent), r.RecordNumber, r.ItemId, name.c_str());
  }
  // Flushed before the containers are cleared: Folder.entry pointers into found_ are used up to
  // this point.
  log_->FlushLog();
  found_.clear();
  folderSets_.clear();
  readClusters_.clear();
  return kSuccess;
}

// ---------------------------------------------------------------------------
// Reading found files

ResultCode CProfessionalExFatRecovery::CopyFileData(const ScanLogRecord& record, uint64_t maxBytes,
                                                    const DataSink& sink, const CopyProgress& progress, bool& stopped) {
  stopped = false;
  // The layout is the record's own (a learned one is not stored elsewhere),
  // in the sectors of the boot region when there is one; it must fit the partition.
  if (!haveGeometry_) PrepareWalk();
  const uint32_t bps = haveGeometry_ ? volume_.geometry.bytesPerSector : source_.sectorSize;
  VolumeSpan span;
  // The record must come from this partition, its cluster size must be a whole, nonzero number of
  // sectors no larger than the exFAT maximum, and the volume must fit the source.
  if (record.PartitionStart != source_.start || record.ClusterBytes == 0 || record.ClusterBytes % bps != 0 ||
      record.ClusterBytes > kExFatMaxClusterBytes || !span.Place(source_, bps))
    return kInvalidParameter;
  // A separate access object, so copying never changes the walk's volume_.
  ExFatVolumeAccess volume{&source_.device, span.start, {}};
  ExFatGeometry& g = volume.geometry;
  g.bytesPerSector = bps;
  g.sectorsPerCluster = record.ClusterBytes / bps;
  const uint64_t volumeSectors = span.sectors;
  // The heap must start inside the volume, or no cluster can be placed.
  if (record.DataAreaSector >= volumeSectors) return kInvalidParameter;
  g.clusterHeapOffset = static_cast<uint32_t>(std::min<uint64_t>(record.DataAreaSector, UINT32_MAX));
  g.clusterCount = static_cast<uint32_t>(
      std::min<uint64_t>((volumeSectors - record.DataAreaSector) / g.sectorsPerCluster, 0x0FFFFFF5u));
  if (record.FileSize > g.HeapBytes()) return kInvalidParameter;
  const uint64_t size = std::min(record.FileSize, maxBytes);
  if (size == 0) return kSuccess;
  // ItemId holds the file's first cluster; it must be a heap cluster.
  if (!g.IsDataCluster(record.ItemId)) return kInvalidParameter;
  ExFatEntrySet set;
  // The valid length comes from the entry set read again from disk when possible, capped at
  // FileSize; otherwise the whole file counts as valid.
  const uint64_t valid =
      RereadExFatEntrySet(volume, record, set) ? std::min(set.validDataLength, record.FileSize) : record.FileSize;
  std::vector<uint32_t> clusters;
  // Example with 4096-byte clusters: a 10000-byte file needs 3 clusters.
  const uint64_t count = (size + g.ClusterBytes() - 1) / g.ClusterBytes();
  // The run stops at the heap's end, so a file reaching past it gets fewer clusters than counted.
  for (uint64_t c = record.ItemId; c < record.ItemId + count && g.IsDataCluster(c); ++c)
    clusters.push_back(static_cast<uint32_t>(c));
  return CopyExFatClusters(volume, clusters, size, valid, sink, progress, stopped);
}

}  // namespace selvane
