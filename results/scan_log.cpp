/*
 * Keeps one scan log as three files in a scan folder: the main file of fixed 346-byte records
 * (record n at (n - 1) x 346), a "_Relation" text file that maps folder keys to lists of record
 * numbers, and a "_DirInfo" file of binary folder entries (id, record number, name). OpenLog opens
 * all three and loads the companions into relationMap_ and folderIndex_. NewRecord fills an
 * in-memory buffer that WriteBuffer writes out in one block, and LinkRecord adds links that
 * WriteCompanions writes back when they are marked dirty. Queries read records back through
 * ReadRecord or raw block scans. They use lookup tables that are built on demand and dropped
 * whenever a link is added.
 */
#include "results/scan_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <unordered_set>

#include "platform/file_status.h"
#include "platform/output_files.h"
#include "platform/text.h"
#include "results/categories.h"

namespace selvane {
namespace {

// Only the "other" part of a filter is dropped for such logs; the extensions named in the filter
// are still matched.
constexpr uint64_t kOtherListingLimit = 134'217'728;  // 128 MiB: larger logs list no "other" files

// Little-endian regardless of the host's byte order; the record fields and the _DirInfo entries
// are read this way.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of LoadU32: stores the lowest byte first.
void StoreU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The caller guarantees that p has a whole record's bytes behind it; the span only gives
// DecodeRecord the fixed extent it takes.
std::span<const uint8_t, kScanLogRecordSize> RecordAt(const uint8_t* p) {
  return std::span<const uint8_t, kScanLogRecordSize>(p, kScanLogRecordSize);
}

// The stored name of an encoded record, up to its NUL.
std::string_view StoredName(const uint8_t* record) {
  // A name that fills the whole field without a NUL is taken at its full kRecordNameSize length,
  // so the view never reaches past the field.
  const char* name = reinterpret_cast<const char*>(record + record_offset::Name);
  const void* nul = std::memchr(name, 0, kRecordNameSize);
  return std::string_view(name, nul ? static_cast<const char*>(nul) - name : kRecordNameSize);
}


// Reads up to `count` bytes at `offset`, repeating short reads; stops at the end of the file.
ResultCode ReadBlock(const FileHandle& file, uint8_t* buffer, size_t count, uint64_t offset, size_t& got) {
  got = 0;
  while (got < count) {
    ssize_t n = file.ReadAt(buffer + got, count - got, offset + got);
    if (n < 0) return LastResult();
    // A zero-byte read is the end of the file. got may then be less than count, and callers must
    // check it. After a read error, got keeps the bytes read before the error.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return kSuccess;
}

ResultCode WriteWhole(const FileHandle& file, const void* data, size_t count, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    ssize_t n = file.WriteAt(p, count, offset);
    if (n < 0) return LastResult(true);
    // A write that makes no progress returns kWriteFault instead of looping forever.
    if (n == 0) return kWriteFault;
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return kSuccess;
}

// Replaces a companion file's content with `bytes`. A file that is already
// exactly `bytes` long is not cut, so an unchanged rewrite leaves it as it was.
ResultCode RewriteFile(const FileHandle& file, const void* bytes, size_t count) {
  // The file is overwritten first and cut afterwards. For example, 100 old bytes and 60 new ones:
  // 60 bytes are written, the size is still 100, and the file is truncated to 60. With 120 new
  // bytes no truncation happens.
  if (ResultCode rc = WriteWhole(file, bytes, count, 0); rc != kSuccess) return rc;
  uint64_t size = 0;
  if (ResultCode rc = file.Size(size); rc != kSuccess) return rc;
  return size > count ? file.Truncate(count) : kSuccess;
}

ResultCode ReadWholeFile(const FileHandle& file, std::vector<uint8_t>& bytes) {
  uint64_t size = 0;
  if (ResultCode rc = file.Size(size); rc != kSuccess) return rc;
  try {
    // A huge or bogus size makes resize throw; this becomes kNotEnoughMemory instead of an
    // exception.
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
  size_t got = 0;
  if (ResultCode rc = ReadBlock(file, bytes.data(), bytes.size(), 0, got); rc != kSuccess) return rc;
  // The file can shrink between Size and the read, so the vector is cut to what was actually read.
  bytes.resize(got);
  return kSuccess;
}

// Rejects empty names, "." and "..", and any name with '/' or a NUL, so a log name stays a single
// entry inside the scan folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A decimal number at the start of text: an optional "-" and digits, wrapping
// like a 64-bit value; false when there are no digits.
bool ParseNumber(std::string_view text, uint64_t& value) {
  // Examples: "12a" gives 12 and true; "abc" gives 0 and false; "-" alone gives false; "-1" wraps
  // to 2^64 - 1, which a uint32_t cast turns back into 0xFFFFFFFF. Overflowing digit strings wrap
  // modulo 2^64 without an error.
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  size_t digits = 0;
  value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) value = value * 10 + (text[i] - '0');
  if (negative) value = 0 - value;
  return digits > 0;
}

// Remembers whether a lowered extension matches the filter, so that a search
// over a large log does one substring search per distinct extension instead of
// one per record. Fixed size, no allocation while searching; extensions that
// do not fit are tested directly.
class ExtensionMatches {
 public:
  // wanted_ and known_ are views. The strings they point at must outlive the matcher. All 4096
  // slots are allocated here, once.
  ExtensionMatches(std::string_view wanted, std::string_view known, bool otherWanted)
      : wanted_(wanted), known_(known), otherWanted_(otherWanted), slots_(kSlots) {}

  // dotted: "." followed by the lowered extension.
  bool Matches(std::string_view dotted) {
    if (dotted.size() > kLongest) return Test(dotted);
    // 32-bit FNV-1a over the dotted extension; only its low 12 bits choose the first slot.
    uint32_t hash = 2166136261u;
    for (char c : dotted) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    // Linear probing over at most kProbes slots. An empty slot (length 0) means the extension has
    // not been seen yet, so it is tested and cached there. If all probed slots hold other
    // extensions, the test runs uncached. dotted is never empty, so a cached length is never 0.
    for (uint32_t probe = 0; probe < kProbes; ++probe) {
      Slot& slot = slots_[(hash + probe) & (kSlots - 1)];
      if (slot.length == 0) {
        slot.length = static_cast<uint8_t>(dotted.size());
        std::memcpy(slot.text, dotted.data(), dotted.size());
        slot.matches = Test(dotted);
        return slot.matches;
      }
      if (slot.length == dotted.size() && std::memcmp(slot.text, dotted.data(), dotted.size()) == 0)
        return slot.matches;
    }
    return Test(dotted);
  }

 private:
  static constexpr size_t kSlots = 4096;  // a power of two
  static constexpr uint32_t kProbes = 8;
  // Equal to the slot text size; a longer dotted extension skips the cache in Matches.
  static constexpr size_t kLongest = 23;
  struct Slot {
    uint8_t length = 0;
    bool matches = false;
    char text[kLongest]{};
  };

  // The leading dot is dropped. An extension matches when it is in the wanted list, or when
  // "other" is wanted and the extension is not among the known ones.
  bool Test(std::string_view dotted) const {
    const std::string_view extension = dotted.substr(1);
    return ListContains(wanted_, extension) || (otherWanted_ && !ListContains(known_, extension));
  }

  std::string_view wanted_, known_;
  bool otherWanted_;
  std::vector<Slot> slots_;
};

}  // namespace

// Appends the whole records from the start of the file to out without clearing it. An unopenable
// file adds nothing and reports nothing.
void ReadLogFile(const std::string& path, std::vector<ScanLogRecord>& out) {
  FileHandle file;
  if (OpenFile(path, OpenMode::ReadOnly, file) != kSuccess) return;
  std::vector<uint8_t> block(kLogBufferBytes);
  for (uint64_t offset = 0;;) {
    const ssize_t n = file.ReadAt(block.data(), block.size(), offset);
    if (n <= 0) break;
    // Only whole records of each read are decoded. The offset advances by those records alone, so
    // a record cut by a short read is read again in full next time. A read with less than one
    // record ends the loop, and a torn tail is ignored.
    const size_t records = static_cast<size_t>(n) / kScanLogRecordSize;
    for (size_t i = 0; i < records; ++i)
      out.push_back(DecodeRecord(std::span<const uint8_t, kScanLogRecordSize>(block.data() + i * kScanLogRecordSize,
                                                                             kScanLogRecordSize)));
    if (records == 0) break;
    offset += records * kScanLogRecordSize;
  }
}

// Small keys are sorted and the records moved once, so large results do
// not shuffle 346-byte records around.
void SortListing(std::vector<ScanLogRecord>& records) {
  if (records.size() < 2) return;
  struct Key {
    bool folder;
    std::string_view name;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(records.size());
  // First pass: files come before folders, then names ignore case. Input already in that order
  // returns without moving a record.
  bool sorted = true;
  for (size_t i = 0; i < records.size(); ++i) {
    keys.push_back(Key{records[i].IsFolderRecord(), records[i].NameView(), i});
    if (i > 0) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      if (a.folder != b.folder ? a.folder : CompareNoCase(a.name, b.name) > 0) sorted = false;
    }
  }
  if (sorted) return;
  // The keys hold views into records, which stays untouched until the swap, so the views stay
  // valid. The stable sort keeps equal names in their original order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.folder != b.folder) return !a.folder;
    return CompareNoCase(a.name, b.name) < 0;
  });
  std::vector<ScanLogRecord> ordered;
  ordered.reserve(records.size());
  // Each record is copied exactly once, in key order.
  for (const Key& key : keys) ordered.push_back(records[key.index]);
  records.swap(ordered);
}

std::string MakeLogName(const char* prefix, int64_t partitionStart, const std::tm& localTime) {
  char name[128];
  // The fields are written back to back, without separators or zero padding, except that the
  // minute takes at least two characters. snprintf cuts the name at 127 characters.
  std::snprintf(name, sizeof name, "%s%lld_%d%d%d%d%2d", prefix, static_cast<long long>(partitionStart),
                localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour,
                localTime.tm_min);
  return name;
}

std::string MakeLogName(const char* prefix, int64_t partitionStart) {
  // localtime_r is the POSIX reentrant form; it fills the caller's struct instead of a shared one.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return MakeLogName(prefix, partitionStart, local);
}

void RemoveLogFiles(const std::string& folder, const std::string& name) {
  if (folder.empty()) return;  // never a file of the working folder
  // Removes the main log and both companions; errors are ignored, so files that do not exist are
  // not a failure.
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(folder) / (name + suffix), ignored);
  }
}

// Picks, among the regular files in the folder, the lexicographically smallest name that contains
// prefix anywhere. It skips names starting with '.' and the companion files. When none matches,
// name is left as it was and kSuccess is still returned.
ResultCode FindLogFile(const std::string& prefix, std::string& name, const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator items(folder, ec);
  // An unreadable folder is the only failure.
  if (ec) return ResultFromErrno(ec.value());
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  std::string best;
  for (const auto& item : items) {
    const std::string candidate = item.path().filename().string();
    if (candidate.empty() || candidate[0] == '.' || candidate.find(prefix) == std::string::npos) continue;
    if (candidate.ends_with("_Relation") || candidate.ends_with("_DirInfo")) continue;
    const auto status = LinkStatusOf(base + candidate);
    if (!status || status->kind != FileKind::Regular) continue;
    // Several logs with the prefix: the same one whatever the listing order.
    if (best.empty() || candidate < best) best = candidate;
  }
  if (!best.empty()) name = best;
  return kSuccess;
}

// Each key becomes " | key - [n,n,...]" in the map's iteration order; for example {5: [1, 2]}
// gives " | 5 - [1,2]". Numbers are printed as int32_t, so 0xFFFFFFFF appears as -1.
// ParseRelationText wraps that back to the same uint32_t.
std::string FormatRelationText(const RelationMap& relation) {
  std::string text;
  for (const auto& [key, records] : relation) {
    text += " | ";
    text += std::to_string(key);
    text += " - [";
    for (size_t i = 0; i < records.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(static_cast<int32_t>(records[i]));
    }
    text += ']';
  }
  return text;
}

// Adds to relation without clearing it. A key read again replaces the earlier list, and an item
// whose list has no numbers is not stored. Empty fields such as "[,3]" are skipped because
// ParseNumber finds no digits.
void ParseRelationText(std::string_view text, RelationMap& relation) {
  size_t item = text.find(" | ");
  while (item != std::string_view::npos) {
    uint64_t key = 0;
    size_t keyStart = item + 3;
    size_t keyEnd = keyStart;
    while (keyEnd < text.size() && text[keyEnd] >= '0' && text[keyEnd] <= '9') ++keyEnd;
    // A key with no digits parses as 0.
    ParseNumber(text.substr(keyStart, keyEnd - keyStart), key);
    size_t open = text.find("- [", keyStart);
    // Without a "- [" after the key, the rest of the text is ignored.
    if (open == std::string_view::npos) return;
    std::vector<uint32_t> records;
    size_t numberStart = open + 3;
    size_t i = numberStart;
    bool closed = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c != ',' && c != ']') continue;
      uint64_t number = 0;
      if (ParseNumber(text.substr(numberStart, i - numberStart), number))
        records.push_back(static_cast<uint32_t>(number));
      numberStart = i + 1;
      if (c == ']') {
        closed = true;
        break;
      }
    }
    if (!closed) return;  // a cut item at the end
    if (!records.empty()) relation[key] = std::move(records);
    // The next item is searched after the closing ']', so " | " inside a list cannot start an
    // item.
    item = text.find(" | ", i);
  }
}

CScanLog::CScanLog() = default;

CScanLog::~CScanLog() { CloseLog(); }

ResultCode CScanLog::OpenLog(const std::string& scanFolder, const std::string& logName) {
  // Any log already open is flushed and closed first, so one object holds one log at a time.
  CloseLog();
  if (!IsPlainFileName(logName) || scanFolder.empty()) return kInvalidParameter;

  std::string folder = scanFolder;
  if (ResultCode rc = CreateFolders(folder); rc != kSuccess) return rc;
  if (folder.back() != '/') folder += '/';
  mainPath_ = folder + logName;
  relationPath_ = mainPath_ + "_Relation";
  dirInfoPath_ = mainPath_ + "_DirInfo";

  if (ResultCode rc = OpenFile(mainPath_, OpenMode::ReadWrite, mainFile_); rc != kSuccess) return rc;
  // The main file is closed again, so a failed open never leaves a half-open log.
  if (ResultCode rc = OpenFile(relationPath_, OpenMode::ReadWrite, relationFile_); rc != kSuccess) {
    mainFile_.Close();
    return rc;
  }
  uint64_t mainSize = 0;
  if (ResultCode rc = mainFile_.Size(mainSize); rc != kSuccess) {
    mainFile_.Close();
    relationFile_.Close();
    return rc;
  }
  // New records follow the whole records already there (a torn tail is overwritten),
  // so record n stays at (n - 1) x 346.
  recordCount_ = static_cast<int32_t>(std::min<uint64_t>(mainSize / kScanLogRecordSize, INT32_MAX));

  std::vector<uint8_t> bytes;
  // An unreadable _Relation leaves the map empty (CloseLog cleared it) instead of failing the
  // open.
  if (ResultCode rc = ReadWholeFile(relationFile_, bytes); rc == kSuccess) {
    ParseRelationText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), relationMap_);
  }

  ResultCode result = kSuccess;
  // An allocation failure is reported as kNotEnoughMemory, but the files stay open; NewRecord
  // allocates again later.
  try {
    buffer_.assign(kLogBufferRecords, ScanLogRecord{});
    block_.assign(kLogBufferBytes, 0);
  } catch (const std::bad_alloc&) {
    result = kNotEnoughMemory;
  }
  buffered_ = 0;

  // A log without a usable _DirInfo still opens.
  if (OpenFile(dirInfoPath_, OpenMode::ReadWrite, dirInfoFile_) != kSuccess) return result;
  if (ReadWholeFile(dirInfoFile_, bytes) == kSuccess) {
    // Each entry holds the folder id at 0, the record number at 4 and kRecordNameSize name bytes
    // at 8. A trailing partial entry is ignored.
    for (size_t at = 0; at + kDirInfoEntrySize <= bytes.size(); at += kDirInfoEntrySize) {
      DirInfoEntry entry;
      entry.folderId = LoadU32(&bytes[at]);
      entry.recordNumber = LoadU32(&bytes[at + 4]);
      std::memcpy(entry.name.data(), &bytes[at + 8], kRecordNameSize);
      folderIndex_.push_back(entry);
    }
  }
  return result;
}

ScanLogRecord& CScanLog::NewRecord() {
  // The buffers are empty after CloseLog or after a failed allocation in OpenLog, so they are
  // allocated on first use.
  if (buffer_.empty()) {
    buffer_.assign(kLogBufferRecords, ScanLogRecord{});
    block_.assign(kLogBufferBytes, 0);
  }
  if (buffered_ == buffer_.size()) {
    // The caller receives a record, not a code, so the first write failure is kept in
    // pendingWriteError_ and the next FlushLog reports it. Later failures do not overwrite it.
    if (ResultCode rc = WriteBuffer(); rc != kSuccess && pendingWriteError_ == kSuccess) pendingWriteError_ = rc;
  }
  ScanLogRecord& slot = buffer_[buffered_++];
  slot = ScanLogRecord{};
  // Numbers start at 1: the record gets the count after the increment, and its place in the file
  // follows from that number.
  ++recordCount_;
  bytesAppended_ += kScanLogRecordSize;
  slot.RecordNumber = static_cast<uint32_t>(recordCount_);
  return slot;
}

// Writes the buffered records at their places in the main file and empties the
// buffer, also when the write fails (the numbers of later records do not move).
ResultCode CScanLog::WriteBuffer() {
  if (buffered_ == 0) return kSuccess;
  // For example, recordCount_ 10 and buffered_ 3 give first = 8, written at offset 7 x 346 =
  // 2,422.
  uint32_t first = static_cast<uint32_t>(recordCount_) - buffered_ + 1;
  for (uint32_t i = 0; i < buffered_; ++i)
    EncodeRecord(buffer_[i], std::span<uint8_t, kScanLogRecordSize>(&block_[i * kScanLogRecordSize],
                                                                    kScanLogRecordSize));
  size_t count = size_t{buffered_} * kScanLogRecordSize;
  // The buffer is emptied before the write, so a failed write loses these records while later
  // records keep the numbers that match their offsets.
  buffered_ = 0;
  if (!mainFile_.IsOpen()) return kInvalidHandle;
  return WriteWhole(mainFile_, block_.data(), count, uint64_t{first - 1} * kScanLogRecordSize);
}

void CScanLog::LinkRecord(FolderKey parent, uint32_t recordNumber, uint32_t itemId, const char* folderName) {
  // Any new link invalidates the lookup tables, which BuildLookups rebuilds on the next query.
  relationMap_[parent].push_back(recordNumber);
  relationDirty_ = true;
  lookupsBuilt_ = false;
  if (folderName == nullptr) return;
  DirInfoEntry entry;
  entry.folderId = itemId;
  entry.recordNumber = recordNumber;
  std::string_view name(folderName);
  // The stored name is a UTF-8 prefix of at most kRecordNameSize - 1 bytes, as chosen by
  // Utf8PrefixLength.
  size_t length = Utf8PrefixLength(name, kRecordNameSize - 1);
  std::memcpy(entry.name.data(), name.data(), length);
  folderIndex_.push_back(entry);
  dirInfoDirty_ = true;
}

ResultCode CScanLog::WriteCompanions() {
  ResultCode result = kSuccess;
  // Each companion is rewritten whole from memory. Its dirty flag is cleared only after a
  // successful write, so a failed one is retried on the next flush. The first error is the one
  // returned.
  if (relationDirty_ && relationFile_.IsOpen()) {
    std::string text = FormatRelationText(relationMap_);
    result = RewriteFile(relationFile_, text.data(), text.size());
    if (result == kSuccess) relationDirty_ = false;
  }
  if (dirInfoDirty_ && dirInfoFile_.IsOpen()) {
    std::vector<uint8_t> bytes(folderIndex_.size() * kDirInfoEntrySize);
    for (size_t i = 0; i < folderIndex_.size(); ++i) {
      uint8_t* at = &bytes[i * kDirInfoEntrySize];
      StoreU32(at, folderIndex_[i].folderId);
      StoreU32(at + 4, folderIndex_[i].recordNumber);
      std::memcpy(at + 8, folderIndex_[i].name.data(), kRecordNameSize);
    }
    ResultCode rc = RewriteFile(dirInfoFile_, bytes.data(), bytes.size());
    if (rc == kSuccess) dirInfoDirty_ = false;
    else if (result == kSuccess) result = rc;
  }
  return result;
}

ResultCode CScanLog::FlushLog() {
  // Records go out first. If that write fails, its code is returned, the companions are not
  // written, and the earlier pending error is dropped.
  ResultCode written = WriteBuffer();
  ResultCode earlier = pendingWriteError_;
  pendingWriteError_ = kSuccess;
  if (written != kSuccess) return written;
  ResultCode companions = WriteCompanions();
  // An earlier error from NewRecord takes precedence over the companions' result; it is reported
  // once, because it was cleared above.
  return earlier != kSuccess ? earlier : companions;
}

void CScanLog::CloseLog() {
  // The flush result is discarded. Everything below is reset so that the object can open another
  // log.
  if (mainFile_.IsOpen() || buffered_ > 0) FlushLog();
  buffer_.clear();
  buffer_.shrink_to_fit();
  block_.clear();
  block_.shrink_to_fit();
  buffered_ = 0;
  mainFile_.Close();
  relationFile_.Close();
  dirInfoFile_.Close();
  relationMap_.clear();
  folderIndex_.clear();
  relationDirty_ = dirInfoDirty_ = false;
  lookupsBuilt_ = false;
  parentOfRecord_.clear();
  dirInfoOfFolder_.clear();
}

void CScanLog::SetQueryProgress(SearchProgressCallback callback) { queryProgress_ = std::move(callback); }

ResultCode CScanLog::ReadRecord(uint32_t recordNumber, ScanLogRecord& out) {
  // Valid numbers are 1 to recordCount_.
  if (recordNumber == 0 || recordNumber > static_cast<uint32_t>(recordCount_)) return kInvalidParameter;
  uint32_t firstBuffered = static_cast<uint32_t>(recordCount_) - buffered_ + 1;
  // The last buffered_ numbers are not on disk yet, so they are read from memory. With a count of
  // 10 and 3 buffered, records 8 to 10 are buffer_[0] to buffer_[2].
  if (buffered_ > 0 && recordNumber >= firstBuffered) {
    out = buffer_[recordNumber - firstBuffered];
    return kSuccess;
  }
  if (!mainFile_.IsOpen()) return kInvalidHandle;
  RecordBytes bytes;
  ssize_t n = mainFile_.ReadAt(bytes.data(), bytes.size(), uint64_t{recordNumber - 1} * kScanLogRecordSize);
  if (n < 0) return LastResult();
  // A short read, such as a torn tail, is kReadFault, not a partial record.
  if (static_cast<size_t>(n) != bytes.size()) return kReadFault;
  out = DecodeRecord(bytes);
  return kSuccess;
}

const std::vector<uint32_t>* CScanLog::ListOf(FolderKey key) const {
  // Key 0 means the first (smallest) key in the map, which the queries use as the root folder's
  // list.
  if (key == 0) return relationMap_.empty() ? nullptr : &relationMap_.begin()->second;
  auto it = relationMap_.find(key);
  return it == relationMap_.end() ? nullptr : &it->second;
}

// Appends to out and sorts all of out, including what it held before. Damaged pictures are left
// out. A read failure stops the listing, but the records gathered so far are still sorted and
// kept.
ResultCode CScanLog::ListFolder(FolderKey key, std::vector<ScanLogRecord>& out) {
  ResultCode result = kSuccess;
  if (const std::vector<uint32_t>* list = ListOf(key)) {
    ScanLogRecord record;
    for (uint32_t number : *list) {
      result = ReadRecord(number, record);
      if (result != kSuccess) break;
      if (IsDamagedPicture(record.NameView(), record.Intact != 0)) continue;
      out.push_back(record);
    }
  }
  SortListing(out);
  return result;
}

ResultCode CScanLog::CountFilesBelow(FolderKey key, uint32_t& count) {
  count = 0;
  ResultCode result = kSuccess;
  // Each folder key is walked once, so a damaged log with cycles or repeated
  // folders cannot make the walk endless.
  std::unordered_set<FolderKey> seen;
  // Breadth-first walk; each child folder's key combines the parent's depth plus one with the
  // folder record's ItemId.
  std::deque<FolderKey> queue{key};
  ScanLogRecord record;
  while (!queue.empty()) {
    FolderKey current = queue.front();
    queue.pop_front();
    const std::vector<uint32_t>* list = ListOf(current);
    if (list == nullptr) continue;
    // Key 0 is mapped to the real root key, so the root is recognised as seen whichever way it was
    // reached.
    FolderKey listKey = current == 0 ? relationMap_.begin()->first : current;
    if (!seen.insert(listKey).second) continue;
    for (uint32_t number : *list) {
      // A failed read ends only this folder's list; the walk goes on with the queued folders, and
      // the last error is returned.
      if (ResultCode rc = ReadRecord(number, record); rc != kSuccess) {
        result = rc;
        break;
      }
      if (record.IsFolderRecord()) queue.push_back(MakeFolderKey(FolderKeyDepth(current) + 1, record.ItemId));
      else ++count;
    }
  }
  return result;
}

ResultCode CScanLog::ListCategory(const std::string& filter, std::vector<ScanLogRecord>& out) {
  // Buffered records are flushed so the raw scan sees them; the flush's result is ignored.
  FlushLog();
  if (!mainFile_.IsOpen()) return kInvalidHandle;
  uint64_t size = 0;
  if (ResultCode rc = mainFile_.Size(size); rc != kSuccess) return rc;

  bool otherWanted = ListContains(filter, "other") && size < kOtherListingLimit;
  ExtensionMatches matcher(filter, KnownExtensions(), otherWanted);

  ResultCode result = kSuccess;
  // One byte more than a name, for the leading dot; an extension comes from a stored name, so it
  // always fits.
  char dotted[kRecordNameSize + 1];
  dotted[0] = '.';
  for (uint64_t offset = 0; offset < size;) {
    size_t got = 0;
    result = ReadBlock(mainFile_, block_.data(), block_.size(), offset, got);
    if (result != kSuccess || got == 0) break;
    offset += got;
    size_t records = got / kScanLogRecordSize;
    for (size_t i = 0; i < records; ++i) {
      const uint8_t* record = &block_[i * kScanLogRecordSize];
      // The folder flag and the intact flag are read from the raw bytes, so only matching records
      // are decoded.
      if (LoadU32(record + record_offset::IsFolder) == 1) continue;
      std::string_view extension = ExtensionOf(StoredName(record));
      bool matches;
      if (extension.empty()) {
        matches = otherWanted;
      } else {
        // Non-intact pictures are never listed, as in ListFolder.
        if (LoadU32(record + record_offset::Intact) == 0 && ListContains(kPictureList, extension)) continue;
        for (size_t k = 0; k < extension.size(); ++k) {
          char c = extension[k];
          // Only ASCII A to Z are lowered; other bytes are copied as they are.
          dotted[k + 1] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        matches = matcher.Matches(std::string_view(dotted, extension.size() + 1));
      }
      if (matches) out.push_back(DecodeRecord(RecordAt(record)));
    }
    if (queryProgress_) {
      // The percentage is of bytes read; for example, 50 MiB read of 200 MiB reports 25. A nonzero
      // return stops the search and becomes the result. An empty file never enters the loop, so
      // size is never 0 here.
      if (int32_t stop = queryProgress_(static_cast<int32_t>(std::min(offset, size) * 100 / size)); stop != 0) {
        result = stop;
        break;
      }
    }
    // A short block means the end of the file.
    if (got < block_.size()) break;  // the end of the file
  }
  SortListing(out);
  return result;
}

// Returns the first folder record with this ItemId, in record order. A file record with the same
// id is passed over. kInvalidParameter means no folder matched.
ResultCode CScanLog::FindFolderRecord(uint32_t itemId, ScanLogRecord& out) {
  if (!mainFile_.IsOpen()) return kInvalidHandle;
  // Only the records already written: anything still buffered is checked after them.
  uint64_t size = uint64_t{static_cast<uint32_t>(recordCount_) - buffered_} * kScanLogRecordSize;
  std::vector<uint8_t> block(kLogBufferBytes);
  for (uint64_t offset = 0; offset < size;) {
    size_t got = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
    if (ResultCode rc = ReadBlock(mainFile_, block.data(), want, offset, got); rc != kSuccess) return rc;
    if (got == 0) break;
    offset += got;
    for (size_t i = 0; i + kScanLogRecordSize <= got; i += kScanLogRecordSize) {
      // The id is compared in the raw bytes first, so only candidates are decoded.
      if (LoadU32(&block[i + record_offset::ItemId]) != itemId) continue;
      out = DecodeRecord(RecordAt(&block[i]));
      if (out.IsFolderRecord()) return kSuccess;
    }
  }
  for (uint32_t i = 0; i < buffered_; ++i) {
    if (buffer_[i].ItemId != itemId) continue;
    out = buffer_[i];
    if (out.IsFolderRecord()) return kSuccess;
  }
  return kInvalidParameter;
}

// parentOfRecord_ maps a record number to one folder key and dirInfoOfFolder_ maps a folder id to
// one index into folderIndex_. Both are sorted for binary search. A duplicate keeps the first
// entry: the smallest key for records, and the earliest added entry for folders.
void CScanLog::BuildLookups() {
  parentOfRecord_.clear();
  for (const auto& [key, records] : relationMap_)
    for (uint32_t number : records) parentOfRecord_.emplace_back(number, key);
  // Keys were visited in ascending order, so the stable sort keeps the smallest key first.
  std::stable_sort(parentOfRecord_.begin(), parentOfRecord_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  parentOfRecord_.erase(std::unique(parentOfRecord_.begin(), parentOfRecord_.end(),
                                    [](const auto& a, const auto& b) { return a.first == b.first; }),
                        parentOfRecord_.end());

  dirInfoOfFolder_.clear();
  for (uint32_t i = 0; i < folderIndex_.size(); ++i) dirInfoOfFolder_.emplace_back(folderIndex_[i].folderId, i);
  std::stable_sort(dirInfoOfFolder_.begin(), dirInfoOfFolder_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  dirInfoOfFolder_.erase(std::unique(dirInfoOfFolder_.begin(), dirInfoOfFolder_.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                         dirInfoOfFolder_.end());
  lookupsBuilt_ = true;
}

const FolderKey* CScanLog::ParentKeyOf(uint32_t recordNumber) {
  if (!lookupsBuilt_) BuildLookups();
  auto it = std::lower_bound(parentOfRecord_.begin(), parentOfRecord_.end(), recordNumber,
                             [](const auto& entry, uint32_t number) { return entry.first < number; });
  // The pointer refers into parentOfRecord_; it stays valid only until the next BuildLookups or
  // CloseLog.
  return (it != parentOfRecord_.end() && it->first == recordNumber) ? &it->second : nullptr;
}

const DirInfoEntry* CScanLog::FirstDirInfoOf(uint32_t folderId) {
  if (!lookupsBuilt_) BuildLookups();
  auto it = std::lower_bound(dirInfoOfFolder_.begin(), dirInfoOfFolder_.end(), folderId,
                             [](const auto& entry, uint32_t id) { return entry.first < id; });
  // The pointer refers into folderIndex_, which LinkRecord can grow, so it is not kept across
  // links.
  return (it != dirInfoOfFolder_.end() && it->first == folderId) ? &folderIndex_[it->second] : nullptr;
}

// out receives the ancestors nearest first, ending below the root; the root list's folder itself
// is not added. A parent comes from its _DirInfo entry when there is one, which avoids a full scan
// of the main file through FindFolderRecord.
ResultCode CScanLog::GetAncestorFolders(const ScanLogRecord* record, std::vector<ScanLogRecord>& out) {
  if (record == nullptr) return kInvalidParameter;
  // Every folder is visited once: a damaged log whose folders contain each
  // other ends the walk instead of looping.
  std::unordered_set<uint32_t> visited{record->RecordNumber};
  uint32_t current = record->RecordNumber;
  for (;;) {
    const FolderKey* key = ParentKeyOf(current);
    // A non-null key means parentOfRecord_, and so relationMap_, has entries, so begin() is valid
    // here.
    if (key == nullptr || *key == relationMap_.begin()->first) return kSuccess;
    uint32_t parentId = FolderKeyId(*key);
    ScanLogRecord parent;
    if (const DirInfoEntry* entry = FirstDirInfoOf(parentId)) {
      parent.IsFolder = 1;
      parent.Intact = 1;
      parent.ItemId = entry->folderId;
      parent.RecordNumber = entry->recordNumber;
      parent.Name = entry->name;
    } else if (ResultCode rc = FindFolderRecord(parentId, parent); rc != kSuccess) {
      return rc;
    }
    // Reaching a folder already visited ends the walk with success, keeping the ancestors found so
    // far.
    if (!visited.insert(parent.RecordNumber).second) return kSuccess;
    out.push_back(parent);
    current = parent.RecordNumber;
  }
}

// Joins the ancestor names outermost first, each followed by '/', without the record's own name;
// ancestors [B, A] give "A/B/". An error from GetAncestorFolders is ignored, so the path can be
// partial, and kSuccess is always returned.
ResultCode CScanLog::GetFolderPath(const ScanLogRecord& record, std::string& path) {
  std::vector<ScanLogRecord> ancestors;
  GetAncestorFolders(&record, ancestors);
  path.clear();
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    path += it->NameView();
    path += '/';
  }
  return kSuccess;
}

}  // namespace selvane
