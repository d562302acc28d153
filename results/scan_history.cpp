#include "results/scan_history.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/mounts.h"
#include "platform/output_files.h"
#include "platform/state_files.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "results/file_time.h"
#include "storage/disk_device.h"

namespace selvane {
namespace {

constexpr size_t kCounterSize = 8;
constexpr size_t kPathUnits = 260;  // UTF-16 units of a stored path, NUL included
constexpr size_t kImagePathOffset = 80;
constexpr size_t kFolderOffset = 600;

void PutU64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetU64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

// UTF-16LE, NUL-terminated, into 520 bytes; false when it does not fit or does
// not convert back to the same text.
bool EncodePath(const std::string& path, uint8_t* out) {
  std::u16string units = Utf8ToUtf16(path);
  if (units.size() >= kPathUnits || Utf16ToUtf8(units) != path) return false;
  for (size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return true;
}

std::string DecodePath(const uint8_t* in) {
  std::u16string units;
  for (size_t i = 0; i < kPathUnits; ++i) {
    char16_t unit = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Utf16ToUtf8(units);
}

ResultCode CheckStorable(const std::string& path) {
  if (Utf16ToUtf8(Utf8ToUtf16(path)) != path) return kInvalidParameter;
  return Utf8ToUtf16(path).size() < kPathUnits ? kSuccess : kFilenameTooLong;
}

// Folder paths are compared without regard to ASCII case.
bool SameFolder(const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }

uint64_t FreeBytesOf(const std::string& mountPoint) {
  if (mountPoint.empty()) return 0;
  uint64_t total = 0, free = 0;
  return GetMountSpace(mountPoint, total, free) == kSuccess ? free : 0;
}

bool ImageWriteTime(const std::string& path, uint64_t& fileTime) {
  const auto status = StatusOf(path);
  if (!status) return false;
  fileTime = UnixToFileTime(status->modifiedSeconds, status->modifiedNanoseconds);
  return true;
}

// A history larger than this is not one this program wrote.
constexpr uint64_t kMaxHistoryBytes = 64u << 20;
// No one counts this many scans: a larger counter comes from damaged bytes.
constexpr uint64_t kMaxPlausibleCounter = uint64_t{1} << 40;
// The copy of a folder's history entry, and the lock its running scan holds.
constexpr const char* kEntryCopyName = ".history";
constexpr const char* kRunningLockName = ".running";

std::string Trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool IsScanFolder(const std::string& path) { return !path.empty() && IsFolder(Trimmed(path)); }

// "17" names scan 17; no sign, no leading zero, at most 19 digits.
bool ScanNumberOfName(std::string_view name, uint64_t& number) {
  if (name.empty() || name.size() > 19 || (name[0] == '0' && name.size() > 1)) return false;
  number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The exclusive lock on the ScanLog root under which the history is read,
// changed and saved; held while the object lives. `create` makes the root
// when it is missing (a reader needs no lock where nothing exists).
class RootLock {
 public:
  RootLock(const std::string& root, bool create) {
    if (create) CreateFolders(root);
    lock_.Acquire(root + "/.lock", true);  // without a lock file (a read-only root) reading goes on unguarded
  }

 private:
  FileLock lock_;
};

}  // namespace

bool EncodeHistoryEntry(const ScanHistoryEntry& entry, std::array<uint8_t, kHistoryEntrySize>& bytes) {
  bytes.fill(0);
  uint8_t* p = bytes.data();
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(entry.driveNumber >> (8 * i));
  PutU64(p + 8, entry.firstSector);
  PutU64(p + 16, entry.sectorCount);
  PutU64(p + 24, entry.walk.runStart);
  PutU64(p + 32, entry.walk.runLength);
  PutU64(p + 40, entry.walk.offsetInRun);
  PutU64(p + 48, entry.walk.sectorsDone);
  PutU64(p + 56, entry.walk.filesFound);
  PutU64(p + 64, entry.freeBytes);
  PutU64(p + 72, entry.imageWriteTime);
  return EncodePath(entry.imagePath, p + kImagePathOffset) && EncodePath(entry.folder, p + kFolderOffset);
}

ScanHistoryEntry DecodeHistoryEntry(std::span<const uint8_t, kHistoryEntrySize> bytes) {
  const uint8_t* p = bytes.data();
  ScanHistoryEntry entry;
  entry.driveNumber = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  entry.firstSector = GetU64(p + 8);
  entry.sectorCount = GetU64(p + 16);
  entry.walk.runStart = GetU64(p + 24);
  entry.walk.runLength = GetU64(p + 32);
  entry.walk.offsetInRun = GetU64(p + 40);
  entry.walk.sectorsDone = GetU64(p + 48);
  entry.walk.filesFound = GetU64(p + 56);
  entry.freeBytes = GetU64(p + 64);
  entry.imageWriteTime = GetU64(p + 72);
  entry.imagePath = DecodePath(p + kImagePathOffset);
  entry.folder = DecodePath(p + kFolderOffset);
  return entry;
}

CScanHistory& CScanHistory::Storage() {
  static CScanHistory history;
  return history;
}

CScanHistory& CScanHistory::Instance() {
  CScanHistory& history = Storage();
  if (!history.loaded_) history.LoadHistory();
  return history;
}

void CScanHistory::ResetForTests() {
  CScanHistory& history = Storage();
  history.ReleaseScanFolder();
  history.loaded_ = false;
  history.root_.clear();
  history.counter_ = 0;
  history.entries_.clear();
  history.haveCurrent_ = false;
  history.currentFolder_.clear();
  history.ownFolder_.clear();
  history.ownNumber_ = 0;
}

std::string CScanHistory::Root() const { return root_; }
uint64_t CScanHistory::Counter() const { return counter_; }
const std::vector<ScanHistoryEntry>& CScanHistory::Entries() const { return entries_; }

std::string CScanHistory::FolderOfScan(uint64_t number) const { return root_ + "/" + std::to_string(number) + "/"; }

std::string CScanHistory::HistoryPath() const { return root_ + "/config"; }

std::vector<uint64_t> CScanHistory::ScanFolderNumbers() const {
  std::vector<uint64_t> numbers;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(root_, ec)) {
    const std::string name = item.path().filename().string();
    uint64_t number = 0;
    if (ScanNumberOfName(name, number) && IsScanFolder(root_ + "/" + name)) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

ResultCode CScanHistory::LoadHistory() {
  loaded_ = true;
  // An absolute path without "." or ".." parts: scan folders are made and
  // compared below it.
  std::error_code ec;
  root_ = std::filesystem::absolute(ScanLogRoot(), ec).lexically_normal().string();
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  haveCurrent_ = false;
  currentFolder_.clear();
  RootLock lock(root_, false);
  return ReadHistoryLocked();
}

void CScanHistory::Reload() {
  if (!loaded_) {
    LoadHistory();
    return;
  }
  RootLock lock(root_, false);
  ReadHistoryLocked();
}

ResultCode CScanHistory::ReadHistoryLocked() {
  counter_ = 0;
  entries_.clear();

  std::string path = HistoryPath();
  std::string temporary = path + ".tmp";
  // A save that never got to its rename is completed.
  if (!StatusOf(path) && StatusOf(temporary)) {
    std::error_code ignored;
    std::filesystem::rename(temporary, path, ignored);
  }

  ResultCode result = kSuccess;
  bool damaged = false;
  FileHandle file;
  uint64_t size = 0;
  if (OpenFile(path, OpenMode::ReadOnly, file) != kSuccess) {
    result = kInvalidParameter;
  } else if (file.Size(size) != kSuccess) {
    result = kReadFault;
  } else if (size == 0) {
    result = kInvalidParameter;
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, kMaxHistoryBytes)));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = file.ReadAt(bytes.data() + got, bytes.size() - got, got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < bytes.size()) {
      result = kReadFault;
    } else if (bytes.size() < kCounterSize || size > kMaxHistoryBytes) {
      damaged = true;
    } else {
      counter_ = GetU64(bytes.data());
      damaged = counter_ > kMaxPlausibleCounter;
      for (size_t at = kCounterSize; !damaged && at + kHistoryEntrySize <= bytes.size(); at += kHistoryEntrySize) {
        ScanHistoryEntry entry =
            DecodeHistoryEntry(std::span<const uint8_t, kHistoryEntrySize>(&bytes[at], kHistoryEntrySize));
        // Every entry names a folder below this root; anything else is not a
        // history this program wrote (or one of another root).
        const std::string folder = Trimmed(entry.folder);
        if (folder.empty() || !IsBelow(folder, root_) || IsBelow(root_, folder)) damaged = true;
        entries_.push_back(std::move(entry));
      }
    }
  }
  if (result != kSuccess || damaged) {
    RebuildFromFolders();
    return result;
  }
  // A number is never handed out again while its folder exists.
  std::vector<uint64_t> numbers = ScanFolderNumbers();
  if (!numbers.empty()) counter_ = std::max(counter_, numbers.back());
  return kSuccess;
}

void CScanHistory::RebuildFromFolders() {
  counter_ = 0;
  entries_.clear();
  for (uint64_t number : ScanFolderNumbers()) {
    counter_ = number;
    const std::string folder = FolderOfScan(number);
    FileHandle file;
    if (OpenFile(folder + kEntryCopyName, OpenMode::ReadOnly, file) != kSuccess) continue;
    std::array<uint8_t, kHistoryEntrySize> bytes{};
    size_t got = 0;
    if (ReadFully(file, bytes.data(), bytes.size(), got) != kSuccess || got != bytes.size()) continue;
    ScanHistoryEntry entry = DecodeHistoryEntry(bytes);
    entry.folder = folder;  // where it lies now
    entries_.push_back(std::move(entry));
  }
}

// Writes the whole history to "config.tmp", flushes it to the disk and renames
// it over "config": at every moment one complete copy exists.
ResultCode CScanHistory::SaveLocked() {
  if (ResultCode rc = CreateFolders(root_); rc != kSuccess) return rc;
  std::vector<uint8_t> bytes(kCounterSize + entries_.size() * kHistoryEntrySize);
  PutU64(bytes.data(), counter_);
  std::array<uint8_t, kHistoryEntrySize> stored;
  for (size_t i = 0; i < entries_.size(); ++i) {
    EncodeHistoryEntry(entries_[i], stored);  // entries are checked when they are made
    std::copy(stored.begin(), stored.end(), bytes.begin() + static_cast<ptrdiff_t>(kCounterSize + i * kHistoryEntrySize));
  }
  return ReplaceFile(HistoryPath(), bytes);
}

ResultCode CScanHistory::SaveHistory() {
  RootLock lock(root_, true);
  return SaveLocked();
}

std::string CScanHistory::GetScanFolder() {
  if (haveCurrent_) return currentFolder_;
  return ownFolder_.empty() ? FolderOfScan(counter_) : ownFolder_;
}

void CScanHistory::BeginNewScan() {
  RootLock lock(root_, true);
  ReadHistoryLocked();
  haveCurrent_ = false;
  currentFolder_.clear();
  // The folder is made here: whoever makes it owns the number, so two
  // processes never share one, and an existing folder is never reused.
  uint64_t number = counter_;
  for (int tries = 0; tries < 1000; ++tries) {
    ++number;
    if (CreatePrivateFolder(FolderOfScan(number)) != kAlreadyExists) break;
  }
  counter_ = number;
  ownNumber_ = number;
  ownFolder_ = FolderOfScan(number);
  HoldScanFolder(ownFolder_);
  SaveLocked();
}

void CScanHistory::DropScanNumber() {
  if (ownFolder_.empty()) {
    if (counter_ > 0) --counter_;
    return;
  }
  RootLock lock(root_, true);
  ReadHistoryLocked();
  if (runningFolder_ == ownFolder_) ReleaseScanFolder();
  RemoveLocked(ownFolder_);
  if (counter_ == ownNumber_ && counter_ > 0) --counter_;
  ownFolder_.clear();
  ownNumber_ = 0;
  SaveLocked();
}

bool CScanHistory::HoldScanFolder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!runningFolder_.empty() && SameFolder(runningFolder_, path + "/")) return true;
  ReleaseScanFolder();
  const ResultCode rc = runningLock_.Acquire(path + "/" + kRunningLockName, false);
  if (rc == kBusy) return false;
  if (rc != kSuccess) return true;  // nothing to lock with: the scan runs unguarded rather than not at all
  runningFolder_ = path + "/";
  return true;
}

void CScanHistory::ReleaseScanFolder() {
  runningLock_.Release();
  runningFolder_.clear();
}

void CScanHistory::ReleaseScanFolder(const std::string& folder) {
  if (!runningFolder_.empty() && SameFolder(runningFolder_, Trimmed(folder) + "/")) ReleaseScanFolder();
}

bool CScanHistory::IsScanRunning(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A lock of this process counts too: locks conflict between open files.
  return IsFileLocked(path + "/" + kRunningLockName);
}

ResultCode CScanHistory::SelectScanFolder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || !IsBelow(path, root_) || IsBelow(root_, path)) return kInvalidParameter;
  if (!std::filesystem::is_directory(path)) return kPathNotFound;
  haveCurrent_ = true;
  currentFolder_ = path + "/";
  return kSuccess;
}

void CScanHistory::SetCurrent(const ScanHistoryEntry* entry) {
  haveCurrent_ = entry != nullptr;
  currentFolder_ = entry ? entry->folder : std::string();
}

int CScanHistory::FindScanOfSource(bool image, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                   const std::string& imagePath, uint64_t freeBytes, uint64_t writeTime,
                                   ScanHistoryEntry& out) {
  Reload();
  SetCurrent(nullptr);
  // The latest unfinished scan of the source that a resume can go on with.
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    const bool same = image ? (!imagePath.empty() && e->imagePath == imagePath)
                            : (e->imagePath.empty() && e->driveNumber == static_cast<uint32_t>(driveNumber) &&
                               e->firstSector == firstSector && e->sectorCount == sectorCount);
    if (!same || e->walk.runLength == 0) continue;
    // A source changed since: its results no longer describe it, but they stay listed.
    if (image ? e->imageWriteTime != writeTime : e->freeBytes != freeBytes) continue;
    // A scan another process runs is its own; this process may go on with one it stopped.
    if (IsScanRunning(e->folder) && !(!runningFolder_.empty() && SameFolder(runningFolder_, e->folder))) continue;
    out = *e;
    SetCurrent(&out);
    return 1;
  }
  return 0;
}

int CScanHistory::FindSourceScan(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                                 const std::string& mountPoint, ScanHistoryEntry& out) {
  return FindScanOfSource(false, driveNumber, firstSector, sectorCount, "", FreeBytesOf(mountPoint), 0, out);
}

int CScanHistory::FindImageScan(const std::string& imagePath, ScanHistoryEntry& out) {
  uint64_t writeTime = 0;
  if (!ImageWriteTime(imagePath, writeTime)) {
    Reload();
    SetCurrent(nullptr);
    return 0;
  }
  return FindScanOfSource(true, 0, 0, 0, imagePath, 0, writeTime, out);
}

ResultCode CScanHistory::RememberScan(const std::string& mountPoint, int32_t driveNumber, uint64_t firstSector,
                                      uint64_t sectorCount, const WalkPosition& walk, const std::string& folder,
                                      const std::string& imagePath) {
  if (ResultCode rc = CheckStorable(folder); rc != kSuccess) return rc;
  if (ResultCode rc = CheckStorable(imagePath); rc != kSuccess) return rc;

  bool isImage = !imagePath.empty();
  uint64_t freeBytes = 0, writeTime = 0;
  if (isImage) ImageWriteTime(imagePath, writeTime);
  else freeBytes = FreeBytesOf(mountPoint);

  RootLock lock(root_, true);
  ReadHistoryLocked();
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const ScanHistoryEntry& e) { return SameFolder(e.folder, folder); });
  if (found != entries_.end()) {
    // The scan being remembered keeps what it knew of its source when it began.
    found->walk = walk;
  } else {
    ScanHistoryEntry entry;
    entry.driveNumber = static_cast<uint32_t>(driveNumber);
    entry.firstSector = firstSector;
    entry.sectorCount = sectorCount;
    entry.walk = walk;
    entry.freeBytes = freeBytes;
    entry.imageWriteTime = writeTime;
    entry.imagePath = imagePath;
    entry.folder = folder;
    entries_.push_back(std::move(entry));
    found = entries_.end() - 1;
  }
  // The folder's own copy first: a history lost after this still comes back whole.
  std::array<uint8_t, kHistoryEntrySize> stored;
  if (EncodeHistoryEntry(*found, stored) && IsScanFolder(folder)) ReplaceFile(Trimmed(folder) + "/" + kEntryCopyName, stored);
  return SaveLocked();
}

ResultCode CScanHistory::RemoveScanFolder(const std::string& folder) {
  RootLock lock(root_, true);
  ReadHistoryLocked();
  const ResultCode rc = RemoveLocked(folder);
  if (rc == kBusy) return rc;
  const ResultCode saved = SaveLocked();
  return rc != kSuccess ? rc : saved;
}

ResultCode CScanHistory::RemoveLocked(const std::string& folder) {
  std::string path = Trimmed(folder);
  const bool exists = !path.empty() && PathExists(path);
  // This process's own scan folder is let go; one that another process runs is refused.
  if (!runningFolder_.empty() && SameFolder(runningFolder_, path + "/")) ReleaseScanFolder();
  if (exists && IsScanRunning(path)) return kBusy;
  std::erase_if(entries_, [&](const ScanHistoryEntry& e) { return SameFolder(e.folder, folder); });
  if (haveCurrent_ && SameFolder(currentFolder_, folder)) SetCurrent(nullptr);
  if (!exists) return kSuccess;
  // Only scan folders are deleted: whatever a damaged history names, nothing
  // outside the ScanLog root (and not the root itself) is touched.
  if (!IsBelow(path, root_) || IsBelow(root_, path)) return kAccessDenied;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? ResultFromErrno(ec.value(), true) : kSuccess;
}

}  // namespace selvane
