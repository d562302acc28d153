/*
 * Parses NTFS structures out of byte spans: boot sector geometry, run lists, update sequences,
 * attributes, and the $FILE_NAME and $DATA values. Lengths and offsets read from disk are checked
 * against the span before a field inside them is used. Damage therefore shows as false, as kTorn
 * or kInvalid, or as a damaged walker. The record readers expect ApplyFixups to have run, since
 * until then stride ends hold the sequence number.
 */
#include "engine/ntfs_record.h"

#include <algorithm>
#include <limits>

#include "platform/text.h"

namespace selvane {
namespace {

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

constexpr uint32_t kAttributeHeaderBytes = 0x18;    // type .. resident value offset
constexpr uint32_t kNonResidentHeaderBytes = 0x40;  // .. initialized size
constexpr uint32_t kFileNameNameOffset = 0x42;

}  // namespace

bool IsNtfsRecordSize(uint64_t size, uint32_t bytesPerSector) {
  return IsPowerOfTwo(size) && size >= kMinNtfsRecordBytes && size <= kMaxNtfsRecordBytes && bytesPerSector != 0 &&
         size % bytesPerSector == 0;
}

bool ReadNtfsGeometry(std::span<const uint8_t> bootSector, NtfsGeometry& out) {
  ByteReader boot(bootSector);
  if (!boot.Fits(0, ntfs_boot::FieldsEnd)) return false;
  NtfsGeometry g;
  g.bytesPerSector = boot.U16(ntfs_boot::BytesPerSector);
  if (g.bytesPerSector == 0) g.bytesPerSector = 512;
  if (!IsPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096) return false;
  // The byte is read as signed, so 0x80 or more is refused. With the power-of-two test, only 1, 2,
  // 4 and so on up to 64 pass.
  const int8_t spc = static_cast<int8_t>(boot.U8(ntfs_boot::SectorsPerCluster));
  if (spc <= 0 || !IsPowerOfTwo(static_cast<uint64_t>(spc))) return false;
  g.sectorsPerCluster = static_cast<uint32_t>(spc);
  g.mftCluster = boot.U64(ntfs_boot::MftCluster);
  g.totalSectors = boot.U64(ntfs_boot::TotalSectors);

  const uint64_t clusterBytes = uint64_t{g.bytesPerSector} * g.sectorsPerCluster;
  const int8_t perRecord = static_cast<int8_t>(boot.U8(ntfs_boot::ClustersPerRecord));
  uint64_t recordSize = 0;
  // A positive count multiplies the cluster size, and a negative one gives 2 to its magnitude, so
  // -10 means 1,024 bytes. The bound above -32 keeps the shift in range. A count of 0 leaves
  // recordSize 0, which the fallback below replaces.
  if (perRecord > 0)
    recordSize = clusterBytes * static_cast<uint64_t>(perRecord);
  else if (perRecord < 0 && perRecord > -32)
    recordSize = uint64_t{1} << -perRecord;
  if (IsNtfsRecordSize(recordSize, g.bytesPerSector)) {
    g.recordSize = static_cast<uint32_t>(recordSize);
  } else {
    g.recordSize = g.bytesPerSector == 512 ? 1024 : g.bytesPerSector;
  }
  g.sectorsPerRecord = g.recordSize / g.bytesPerSector;
  out = g;
  return true;
}

bool ExtentWalker::Next(ClusterExtent& out) {
  if (damaged_ || index_ >= runs_.size()) return false;
  const MftRun& run = runs_[index_++];
  // A sparse run leaves lcn_ alone and reports cluster 0. The sum is checked before adding: lcn_
  // 100 with delta -150 would give -50, so the walk stops as damaged, and damaged_ then ends every
  // later call.
  if (!run.sparse) {
    // Signed sum without overflow: a run list can only reach cluster 2^63 - 1.
    if ((run.lcnDelta > 0 && lcn_ > std::numeric_limits<int64_t>::max() - run.lcnDelta) || lcn_ + run.lcnDelta < 0) {
      damaged_ = true;
      return false;
    }
    lcn_ += run.lcnDelta;
  }
  out.firstCluster = run.sparse ? 0 : static_cast<uint64_t>(lcn_);
  out.clusterCount = run.clusterCount;
  out.sparse = run.sparse;
  return true;
}

bool DecodeRunList(const ByteReader& attribute, std::vector<MftRun>& out) {
  // Mapping pairs start at the offset held at 0x20. Each pair opens with a byte whose low nibble
  // sizes the cluster count and whose high nibble sizes the offset: 0x31 means one count byte and
  // three offset bytes. A high nibble of 0 marks a sparse run.
  size_t position = attribute.U16(0x20);
  while (attribute.Fits(position, 1)) {
    const uint8_t header = attribute.U8(position);
    if (header == 0) return true;
    const size_t lengthSize = header & 0x0F;
    const size_t offsetSize = header >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8) return false;
    if (!attribute.Fits(position + 1, lengthSize + offsetSize)) return false;
    MftRun run;
    run.clusterCount = attribute.Le(position + 1, lengthSize);
    if (run.clusterCount == 0) return false;
    if (offsetSize == 0) {
      run.sparse = true;
    } else {
      uint64_t delta = attribute.Le(position + 1 + lengthSize, offsetSize);
      // The offset is signed: when its top bit is set, the bits above are filled with ones, so the
      // two bytes 0xFF00 become -256.
      if (offsetSize < 8 && (delta >> (8 * offsetSize - 1)) & 1) delta |= ~uint64_t{0} << (8 * offsetSize);
      run.lcnDelta = static_cast<int64_t>(delta);
    }
    out.push_back(run);
    position += 1 + lengthSize + offsetSize;
  }
  return false;
}

bool AppendExtentRuns(std::span<const MftRun> extent, std::vector<MftRun>& merged, int64_t& lastCluster) {
  ExtentWalker walker(extent);
  ClusterExtent e;
  while (walker.Next(e)) {
    MftRun run;
    run.clusterCount = e.clusterCount;
    run.sparse = e.sparse;
    if (!e.sparse) {
      // The walker yields absolute clusters, so each delta is taken again from the last merged
      // cluster. With lastCluster 1,000 and a run at 500, the merged delta is -500. Sparse runs
      // keep delta 0 and leave lastCluster alone.
      run.lcnDelta = static_cast<int64_t>(e.firstCluster) - lastCluster;
      lastCluster = static_cast<int64_t>(e.firstCluster);
    }
    merged.push_back(run);
  }
  return !walker.damaged();
}

uint64_t RunClusters(std::span<const MftRun> runs) {
  uint64_t total = 0;
  for (const MftRun& run : runs) total += run.clusterCount;
  return total;
}

FixupState CheckFixups(std::span<const uint8_t> bytes, size_t recordSize) {
  if (recordSize < kFixupStride || recordSize % kFixupStride != 0) return FixupState::kInvalid;
  const ByteReader r(bytes);
  // A 1,024-byte record has 2 strides, so its array must hold 3 entries (6 bytes) and end by byte
  // 510, before the first stride's own saved end.
  const size_t strides = recordSize / kFixupStride;
  const size_t arrayOffset = r.U16(mft_header::UpdateSequenceOffset);
  const size_t arrayCount = r.U16(mft_header::UpdateSequenceCount);
  // Entry 0 is the sequence number; entries 1..n are the saved stride ends. The
  // array lies in the header, before the end of the first stride.
  if (arrayCount != strides + 1 || arrayOffset < mft_header::MinUpdateSequenceOffset || arrayOffset % 2 != 0 ||
      arrayOffset + 2 * arrayCount > kFixupStride - 2 || !r.Fits(arrayOffset, 2 * arrayCount))
    return FixupState::kInvalid;
  const uint16_t sequence = r.U16(arrayOffset);
  // Only strides held whole are compared: the first 512 bytes of a 1,024-byte record check only
  // the end of stride 0.
  const size_t held = std::min(strides, bytes.size() / kFixupStride);
  for (size_t i = 0; i < held; ++i)
    if (r.U16((i + 1) * kFixupStride - 2) != sequence) return FixupState::kTorn;
  return FixupState::kOk;
}

FixupState ApplyFixups(std::span<uint8_t> record) {
  const FixupState state = CheckFixups(record);
  if (state == FixupState::kInvalid) return state;
  const size_t arrayOffset = ByteReader(record).U16(mft_header::UpdateSequenceOffset);
  // The last two bytes of stride i get back entry i + 1. CheckFixups placed the array before byte
  // 510, so no write lands on the array itself. A torn record is written over all the same.
  for (size_t i = 0; i < record.size() / kFixupStride; ++i) {
    const size_t end = (i + 1) * kFixupStride - 2;
    record[end] = record[arrayOffset + 2 * (i + 1)];
    record[end + 1] = record[arrayOffset + 2 * (i + 1) + 1];
  }
  return state;
}

std::span<const uint8_t> NtfsAttribute::Name() const { return bytes.Span(bytes.U16(0x0A), size_t{bytes.U8(0x09)} * 2); }

std::span<const uint8_t> NtfsAttribute::Value() const {
  if (nonResident) return {};
  return bytes.Span(bytes.U16(0x14), bytes.U32(0x10));
}

AttributeWalker::AttributeWalker(std::span<const uint8_t> record) : record_(record) {
  const uint32_t inUse = record_.U32(mft_header::BytesInUse);
  const uint32_t first = record_.U16(mft_header::FirstAttribute);
  // Any of these leaves nothing to walk: header fields outside the span, bytes in use beyond the
  // buffer, or a first attribute inside the 0x18-byte header or past the bytes in use.
  if (record_.overrun() || inUse > record.size() || first < 0x18 || first > inUse) {
    damaged_ = true;
    done_ = true;
    return;
  }
  position_ = first;
  limit_ = inUse;
}

bool AttributeWalker::Next(NtfsAttribute& out) {
  if (done_) return false;
  done_ = true;  // until this attribute proves sound
  if (position_ >= limit_) return false;
  if (position_ + 8 > limit_) {
    damaged_ = true;
    return false;
  }
  const uint32_t type = record_.U32(position_);
  // 0xFFFFFFFF, the usual end marker, falls under the 0xFDFDFDFD bound. Like type 0 and length 0,
  // it ends the walk without damage.
  if (type == 0 || type >= 0xFDFDFDFDu) return false;
  const uint32_t length = record_.U32(position_ + 4);
  if (length == 0) return false;
  if (length < kAttributeHeaderBytes || length > limit_ - position_) {
    damaged_ = true;
    return false;
  }
  NtfsAttribute a;
  a.type = type;
  a.offset = position_;
  a.bytes = record_.Sub(position_, length);
  a.nonResident = a.bytes.U8(0x08) != 0;
  const size_t nameBytes = size_t{a.bytes.U8(0x09)} * 2;
  if (nameBytes != 0 && !a.bytes.Fits(a.bytes.U16(0x0A), nameBytes)) {
    damaged_ = true;
    return false;
  }
  // A non-resident attribute needs the full 0x40-byte header for its size fields. A resident
  // value, with offset at 0x14 and length at 0x10, must lie inside the attribute.
  if (a.nonResident ? length < kNonResidentHeaderBytes : !a.bytes.Fits(a.bytes.U16(0x14), a.bytes.U32(0x10))) {
    damaged_ = true;
    return false;
  }
  position_ += length;
  done_ = false;
  out = a;
  return true;
}

bool ReadFileNameValue(std::span<const uint8_t> value, MftFileName& out) {
  ByteReader v(value);
  const size_t nameLength = v.U8(0x40);
  // The name at 0x42 has its length in UTF-16 units at 0x40. It must fit before out is touched, so
  // a false result leaves out as it was.
  if (!v.Fits(kFileNameNameOffset, nameLength * 2)) return false;
  out.parentRecord = v.U32(0x00);
  out.parentSequence = v.U16(0x06);
  out.creationTime = v.U64(0x08);
  out.writeTime = v.U64(0x10);
  out.accessTime = v.U64(0x20);
  out.realSize = v.U64(0x30);
  out.nameSpace = v.U8(0x41);
  out.name = v.Span(kFileNameNameOffset, nameLength * 2);
  return true;
}

RecordParse SummarizeFileRecord(std::span<const uint8_t> record, MftFileSummary& out) {
  out = MftFileSummary{};
  MftRecordView view(record);
  if (!view.IsFile()) return RecordParse::NotFile;
  out.flags = view.Flags();
  AttributeWalker walker(record);
  NtfsAttribute a;
  while (walker.Next(a)) {
    switch (a.type) {
      case kAttrAttributeList: out.hasAttributeList = true; break;
      case kAttrFileName: {
        MftFileName name;
        // An unreadable $FILE_NAME ends the summary as damaged. A later Win32 name replaces only
        // the name and namespace, so times, parent and size stay those of the first.
        if (a.nonResident || !ReadFileNameValue(a.Value(), name)) return RecordParse::Damaged;
        if (!out.hasFileName) {
          out.fileName = name;
          out.hasFileName = true;
        } else if (name.nameSpace == kFileNameWin32) {
          out.fileName.name = name.name;
          out.fileName.nameSpace = name.nameSpace;
        }
        break;
      }
      case kAttrData: {
        // Only the first $DATA with a zero name length at 0x09 is taken, so named streams are
        // skipped.
        if (out.data.present || a.bytes.U8(0x09) != 0) break;
        out.data.present = true;
        out.data.resident = !a.nonResident;
        out.data.attributeOffset = a.offset;
        out.data.flags = a.Flags();
        out.data.lowestVcn = a.LowestVcn();
        out.data.residentValue = a.Value();
        out.data.realSize = a.RealSize();
        out.data.initializedSize = a.InitializedSize();
        break;
      }
      default: break;
    }
  }
  return walker.damaged() ? RecordParse::Damaged : RecordParse::Ok;
}

bool FirstFileName(std::span<const uint8_t> record, MftFileName& out) {
  AttributeWalker walker(record);
  NtfsAttribute a;
  while (walker.Next(a))
    if (a.type == kAttrFileName) return !a.nonResident && ReadFileNameValue(a.Value(), out);
  return false;
}

ResultCode ResidentDataOf(std::span<const uint8_t> record, std::span<const uint8_t>& data) {
  data = {};
  if (!MftRecordView(record).IsFile()) return kNtfsNotResident;
  AttributeWalker walker(record);
  NtfsAttribute a;
  while (walker.Next(a)) {
    if (a.type != kAttrData || a.bytes.U8(0x09) != 0) continue;
    if (a.nonResident) return kNtfsNotResident;
    data = a.Value();
    return kSuccess;
  }
  // Damage before any unnamed $DATA gives kInvalidParameter. A clean walk without one gives
  // kNtfsNotResident.
  return walker.damaged() ? kInvalidParameter : kNtfsNotResident;
}

void TakeFileDescription(const MftFileSummary& summary, ScanLogRecord& record) {
  record.CreationTime = summary.fileName.creationTime;
  record.AccessTime = summary.fileName.accessTime;
  record.WriteTime = summary.fileName.writeTime;
  record.FileSize = summary.fileName.realSize;
  // The $DATA size counts only when this record holds the extent starting at VCN 0. Otherwise the
  // $FILE_NAME's size stands.
  if (summary.data.present && (summary.data.resident || summary.data.lowestVcn == 0))
    record.FileSize = summary.data.realSize;
  record.SetName(Utf16LeBytesToUtf8(summary.fileName.name));
}

}  // namespace selvane
