/*
 * Maps MFT records to device sectors through the MFT's run list, reads those records, and gathers
 * the cluster runs of one attribute. CollectAttributeRuns is the main path: it walks the base
 * record and prefers an $ATTRIBUTE_LIST, which FollowAttributeList follows into extension records
 * (reading a non-resident list with ReadNonResidentList). When the list yields no extent, it falls
 * back to the attribute in the base record. Every extent passes DecodeExtent, so its runs must
 * cover exactly the VCN range its header claims. Record reads by number go through MapMftSector,
 * so a record split across MFT runs is read in pieces.
 */
#include "engine/ntfs_volume_access.h"

#include <algorithm>
#include <limits>

namespace selvane {
namespace {

// Largest $ATTRIBUTE_LIST read; real lists stay far below this.
constexpr uint64_t kMaxAttributeListBytes = 1u << 20;

// Clamps to the largest uint64_t instead of wrapping, so an overflowing product compares larger
// than any real length rather than becoming a small wrong one.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// Compares raw UTF-16 bytes, so the match is case-sensitive; two empty names are equal, which is
// how the unnamed stream matches.
bool NamesEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Decodes one extent (a non-resident attribute) and checks that its runs cover
// exactly its VCN range.
bool DecodeExtent(const NtfsAttribute& attribute, std::vector<MftRun>& runs) {
  // Cleared first so runs of an earlier extent never mix into this one.
  runs.clear();
  if (!attribute.nonResident || !DecodeRunList(attribute.bytes, runs)) return false;
  const uint64_t lowest = attribute.LowestVcn();
  const uint64_t highest = attribute.HighestVcn();
  // An empty attribute (no clusters) has highest VCN -1.
  if (runs.empty()) return highest == ~uint64_t{0} || highest + 1 == lowest;
  // Example: lowest VCN 16 and highest 23 need runs totalling 8 clusters; any other total is
  // rejected.
  return highest >= lowest && RunClusters(runs) == highest - lowest + 1;
}

// Reads the bytes of a non-resident $ATTRIBUTE_LIST.
bool ReadNonResidentList(const NtfsVolumeAccess& volume, const NtfsAttribute& list, std::vector<uint8_t>& out) {
  std::vector<MftRun> runs;
  if (!DecodeExtent(list, runs)) return false;
  const uint64_t size = list.RealSize();
  // Checked before the allocation so a corrupt real size cannot request a huge buffer.
  if (size > kMaxAttributeListBytes) return false;
  out.assign(size, 0);
  const uint64_t clusterBytes = uint64_t{volume.bytesPerSector} * volume.sectorsPerCluster;
  std::vector<uint8_t> sector(volume.bytesPerSector);
  uint64_t done = 0;
  ExtentWalker walker(runs);
  ClusterExtent e;
  while (done < size && walker.Next(e)) {
    // Saturating so a corrupt run length cannot wrap; how much is read is still bounded by the
    // list size through done.
    const uint64_t extentBytes = SaturatingMul(e.clusterCount, clusterBytes);
    if (e.sparse) {
      // Sparse runs leave out's zero-filled bytes in place and only advance done.
      done += std::min(extentBytes, size - done);  // zeros
      continue;
    }
    // Cluster numbers are relative to the partition, hence the partition's first sector is added.
    const uint64_t first = volume.partitionFirstSector + e.firstCluster * volume.sectorsPerCluster;
    // Reads one sector at a time and copies only what is still missing; e.g. a 1,100-byte list
    // with 512-byte sectors takes 512, 512, then 76 bytes.
    for (uint64_t offset = 0; offset < extentBytes && done < size; offset += volume.bytesPerSector) {
      uint32_t read = 0;
      if (ReadSectors(1, *volume.device, sector.data(), first + offset / volume.bytesPerSector, volume.bytesPerSector,
                      read) != kSuccess)
        return false;
      const uint64_t take = std::min<uint64_t>(volume.bytesPerSector, size - done);
      std::copy_n(sector.begin(), take, out.begin() + static_cast<ptrdiff_t>(done));
      done += take;
    }
  }
  // False when the runs end before the real size is filled.
  return done == size;
}

// Follows the entries of an attribute list that name extents of `type` and
// appends their runs in order. Returns true when at least one extent was found.
bool FollowAttributeList(const NtfsVolumeAccess& volume, std::span<const uint8_t> baseRecord, const NtfsAttribute& list,
                         uint32_t type, AttributeRuns& out) {
  // A resident list is used in place; a non-resident one is read into stored, which must outlive
  // listBytes.
  std::vector<uint8_t> stored;
  std::span<const uint8_t> listBytes;
  if (list.nonResident) {
    if (!ReadNonResidentList(volume, list, stored)) return false;
    listBytes = stored;
  } else {
    listBytes = list.Value();
  }
  const MftRecordView base(baseRecord);
  // Without a record number in the base record, every entry is treated as naming an extension
  // record and is read from the MFT.
  const bool baseKnown = base.HasRecordNumber();
  const uint64_t baseNumber = base.RecordNumber();
  const uint64_t clusterBytes = uint64_t{volume.bytesPerSector} * volume.sectorsPerCluster;

  ByteReader entries(listBytes);
  std::vector<uint8_t> extension;
  std::vector<MftRun> extentRuns;
  std::span<const uint8_t> wantedName;
  // For other types the name of the first matching entry is adopted, so only one attribute of that
  // type is followed.
  bool nameChosen = type == kAttrData;  // $DATA: the unnamed stream
  bool failed = false;
  bool any = false;
  // Each accepted entry must start where the previous extent ended, beginning at VCN 0.
  uint64_t nextVcn = 0;
  uint64_t allocatedSize = 0;
  // Passed to every AppendExtentRuns call so its state carries from one extent to the next.
  int64_t lastCluster = 0;
  size_t position = 0;
  // 0x1A is the smallest entry: type, length, name length and offset, starting VCN, file reference
  // and attribute id.
  while (entries.Fits(position, 0x1A)) {
    const uint32_t entryType = entries.U32(position);
    const size_t entryLength = entries.U16(position + 4);
    // A zero type or length, or the end marker, ends the list normally; a length that is too short
    // or runs past the buffer marks the walk failed.
    if (entryType == 0 || entryType == kAttrEnd || entryLength == 0) break;
    if (entryLength < 0x1A || !entries.Fits(position, entryLength)) {
      failed = true;
      break;
    }
    const ByteReader entry = entries.Sub(position, entryLength);
    position += entryLength;
    if (entryType != type) continue;
    // The name starts at the offset in byte 7, and byte 6 counts UTF-16 characters, hence the
    // doubling.
    const std::span<const uint8_t> name = entry.Span(entry.U8(7), size_t{entry.U8(6)} * 2);
    if (entry.overrun()) {
      failed = true;
      break;
    }
    if (!nameChosen) {
      wantedName = name;
      nameChosen = true;
    }
    if (!NamesEqual(name, wantedName)) continue;

    const uint64_t startVcn = entry.U64(0x08);
    // The low 48 bits of the file reference are the record number; the high 16 bits, the sequence
    // number, are dropped.
    const uint64_t reference = entry.U64(0x10) & 0xFFFFFFFFFFFFull;
    // An out-of-order or missing extent stops the walk; runs gathered so far stay in out.
    if (startVcn != nextVcn) {
      failed = true;
      break;
    }
    std::span<const uint8_t> holder = baseRecord;
    // An entry naming the base record is read from baseRecord itself; any other is read by number
    // and fixed up into extension, which is reused for each entry.
    if (!baseKnown || reference != baseNumber) {
      extension.resize(volume.recordSize);
      if (ReadMftRecordByNumber(volume, reference, extension) != kSuccess ||
          ApplyFixups(extension) == FixupState::kInvalid) {
        failed = true;
        break;
      }
      const MftRecordView view(extension);
      // An extension record that now belongs to another file is not followed.
      if (!view.IsFile() || (baseKnown && view.BaseRecord() != baseNumber)) {
        failed = true;
        break;
      }
      holder = extension;
    }
    AttributeWalker walker(holder);
    NtfsAttribute a;
    bool found = false;
    while (walker.Next(a)) {
      // Matched by type, name and lowest VCN, since one record can hold several extents of the
      // same attribute.
      if (a.type == type && a.nonResident && a.LowestVcn() == startVcn && NamesEqual(a.Name(), wantedName)) {
        found = true;
        break;
      }
    }
    if (!found || !DecodeExtent(a, extentRuns) || !AppendExtentRuns(extentRuns, out.runs, lastCluster)) {
      failed = true;
      break;
    }
    // Sizes and flags are taken from the first extent, the one starting at VCN 0.
    if (!any) {
      out.realSize = a.RealSize();
      out.initializedSize = a.InitializedSize();
      out.flags = a.Flags();
      allocatedSize = a.AllocatedSize();
      any = true;
    }
    nextVcn = a.HighestVcn() + 1;
  }
  // Example: an allocated size of 8,192 bytes with 4,096-byte clusters needs nextVcn 2, that is a
  // last extent ending at VCN 1.
  out.complete = any && !failed && SaturatingMul(nextVcn, clusterBytes) >= allocatedSize;
  // True even after a failure once one extent was appended; the caller then gets partial runs with
  // complete false.
  return any;
}

}  // namespace

// Turns a sector offset inside the MFT into an absolute device sector, plus the number of sectors
// that follow it in the same run.
bool MapMftSector(const NtfsVolumeAccess& volume, uint64_t mftSector, uint64_t& absolute, uint64_t& contiguous) {
  const uint64_t spc = volume.sectorsPerCluster;
  // With emptyRunMeansContiguous, a single run of zero clusters stands for an MFT laid out
  // contiguously from that run's cluster, so every sector maps linearly and contiguity is reported
  // as uint32_t max.
  if (volume.emptyRunMeansContiguous && volume.mftRuns.size() == 1 && volume.mftRuns[0].clusterCount == 0) {
    if (volume.mftRuns[0].lcnDelta < 0) return false;
    absolute = volume.partitionFirstSector + static_cast<uint64_t>(volume.mftRuns[0].lcnDelta) * spc + mftSector;
    contiguous = std::numeric_limits<uint32_t>::max();
    return true;
  }
  uint64_t start = 0;
  ExtentWalker walker(volume.mftRuns);
  ClusterExtent e;
  while (walker.Next(e)) {
    const uint64_t length = SaturatingMul(e.clusterCount, spc);
    // Unsigned difference: start never passes mftSector, because it only grows past runs that end
    // at or before mftSector.
    if (mftSector - start < length) {
      if (e.sparse) return false;
      absolute = volume.partitionFirstSector + SaturatingMul(e.firstCluster, spc) + (mftSector - start);
      // Example: a run of 4 clusters of 8 sectors starting at MFT sector 32, asked for sector 37,
      // gives the run's first sector plus 5, with 27 sectors remaining.
      contiguous = length - (mftSector - start);
      return true;
    }
    // Stops before start would wrap; past the last run the sector is unmapped.
    if (length > std::numeric_limits<uint64_t>::max() - start) return false;
    start += length;
  }
  return false;
}

// When the record cannot be mapped, the partition's first sector is returned.
uint64_t MftRecordSector(const NtfsVolumeAccess& volume, uint64_t recordNumber) {
  uint64_t absolute = 0, contiguous = 0;
  if (!MapMftSector(volume, SaturatingMul(recordNumber, volume.sectorsPerRecord), absolute, contiguous))
    return volume.partitionFirstSector;
  return absolute;
}

// Reads sectorsPerRecord consecutive sectors from an already absolute sector, without mapping; the
// buffer must hold at least recordSize bytes.
ResultCode ReadMftRecord(const NtfsVolumeAccess& volume, uint64_t sector, std::span<uint8_t> record) {
  if (record.size() < volume.recordSize) return kInvalidParameter;
  uint32_t read = 0;
  return ReadSectors(static_cast<int32_t>(volume.sectorsPerRecord), *volume.device, record.data(), sector,
                     volume.bytesPerSector, read);
}

// Example: with 2 sectors per record and a run that ends after the first of them, it reads 1
// sector, maps the next one, then reads 1 more.
ResultCode ReadMftRecordByNumber(const NtfsVolumeAccess& volume, uint64_t recordNumber, std::span<uint8_t> record) {
  if (record.size() < volume.recordSize) return kInvalidParameter;
  const uint64_t first = SaturatingMul(recordNumber, volume.sectorsPerRecord);
  uint32_t filled = 0;
  while (filled < volume.sectorsPerRecord) {
    uint64_t absolute = 0, contiguous = 0;
    // An unmappable sector is reported as not a file record.
    if (!MapMftSector(volume, first + filled, absolute, contiguous)) return kNtfsNotFileRecord;
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(contiguous, volume.sectorsPerRecord - filled));
    uint32_t read = 0;
    if (ResultCode rc =
            ReadSectors(static_cast<int32_t>(take), *volume.device,
                        record.data() + size_t{filled} * volume.bytesPerSector, absolute, volume.bytesPerSector, read);
        rc != kSuccess)
      return rc;
    filled += take;
  }
  return kSuccess;
}

ResultCode CollectAttributeRuns(const NtfsVolumeAccess& volume, std::span<const uint8_t> baseRecord, uint32_t type,
                                AttributeRuns& out) {
  // One walk notes the first $ATTRIBUTE_LIST and the first attribute of type; for $DATA only an
  // unnamed one counts (header byte 0x09 is the name length).
  out = AttributeRuns{};
  if (!MftRecordView(baseRecord).IsFile()) return kNtfsNotFileRecord;
  AttributeWalker walker(baseRecord);
  NtfsAttribute a, list, found;
  bool haveList = false, haveFound = false;
  while (walker.Next(a)) {
    if (a.type == kAttrAttributeList && !haveList) {
      list = a;
      haveList = true;
    }
    if (a.type == type && !haveFound && (type != kAttrData || a.bytes.U8(0x09) == 0)) {
      found = a;
      haveFound = true;
    }
  }
  // A damaged attribute chain rejects the whole record, even when a match was seen.
  if (walker.damaged()) return kNtfsNotFileRecord;
  if (haveList) {
    AttributeRuns viaList;
    if (FollowAttributeList(volume, baseRecord, list, type, viaList)) {
      out = std::move(viaList);
      return kSuccess;
    }
  }
  // A resident attribute has no runs, so it counts as not found.
  if (!haveFound || !found.nonResident) return kNtfsAttributeNotFound;
  // Without a list, complete needs this attribute to be the extent at VCN 0 with runs matching its
  // range.
  out.complete = DecodeExtent(found, out.runs) && found.LowestVcn() == 0;
  out.realSize = found.RealSize();
  out.initializedSize = found.InitializedSize();
  out.flags = found.Flags();
  return kSuccess;
}

// Appends to out without clearing it; on any failure out is left unchanged.
ResultCode GetAttributeRuns(const NtfsVolumeAccess& volume, uint64_t sector, uint32_t type, std::vector<MftRun>& out) {
  std::vector<uint8_t> record(volume.recordSize);
  if (ResultCode rc = ReadMftRecord(volume, sector, record); rc != kSuccess) return rc;
  if (!MftRecordView(record).IsFile() || ApplyFixups(record) == FixupState::kInvalid) return kNtfsNotFileRecord;
  AttributeRuns runs;
  ResultCode rc = CollectAttributeRuns(volume, record, type, runs);
  if (rc == kSuccess) out.insert(out.end(), runs.runs.begin(), runs.runs.end());
  return rc;
}

ResultCode ReadResidentData(const NtfsVolumeAccess& volume, uint64_t sector, std::span<uint8_t> record,
                            std::span<const uint8_t>& data) {
  data = {};
  // Any read failure is reported as kNtfsNotResident, and invalid fixups as kInvalidParameter.
  if (ReadMftRecord(volume, sector, record) != kSuccess) return kNtfsNotResident;
  // record may be larger than one MFT record; only the first recordSize bytes are used.
  auto view = record.first(volume.recordSize);
  if (!MftRecordView(view).IsFile()) return kNtfsNotResident;
  if (ApplyFixups(view) == FixupState::kInvalid) return kInvalidParameter;
  return ResidentDataOf(view, data);
}

}  // namespace selvane
