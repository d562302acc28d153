// The scan history: numbered scan folders below the ScanLog root, and the
// "config" file that remembers deep scans so that they can be resumed.
// One process-wide object per process, loaded on first use. Several processes
// (two terminals, the command line beside the desktop program) share the
// root: every change of the history is made under an exclusive lock on the
// root, on the history as it is on disk at that moment. A scan folder being
// written holds a lock of its own (".running") as long as its scan runs.
//
// Nothing kept is lost: a new number never names an existing folder, a
// missing or damaged "config" is rebuilt from the copies of the entries kept
// in the scan folders (".history"), and a folder is deleted only through
// RemoveScanFolder (which refuses a running scan's folder).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "platform/state_files.h"

namespace selvane {

inline constexpr size_t kHistoryEntrySize = 1120;

// Where a deep scan's walk over the disk got to; stored as given.
struct WalkPosition {
  uint64_t runStart = 0;
  uint64_t runLength = 0;
  uint64_t offsetInRun = 0;
  uint64_t sectorsDone = 0;
  uint64_t filesFound = 0;
};

struct ScanHistoryEntry {
  uint32_t driveNumber = 0;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  WalkPosition walk;
  uint64_t freeBytes = 0;       // of the source's volume when written, 0 when unknown
  uint64_t imageWriteTime = 0;  // FILETIME of the image file, 0 for a partition
  std::string imagePath;        // UTF-8 here, UTF-16LE in the file; empty for a partition
  std::string folder;           // with its trailing "/"
};

class CScanHistory {
 public:
  // The process-wide instance, loaded on first use.
  static CScanHistory& Instance();

  ResultCode LoadHistory();
  // Writes the history as this process holds it (under the root's lock).
  ResultCode SaveHistory();
  // Reads the history again as other processes left it.
  void Reload();
  std::string GetScanFolder();
  // Hands out the next number whose folder does not exist yet, creates that
  // folder, makes it the current one, holds its running lock and saves the
  // counter.
  void BeginNewScan();
  // Gives back the number of the last BeginNewScan when its scan could not
  // start: its (empty) folder goes, and the counter steps back when no other
  // process has taken a number since.
  void DropScanNumber();
  // Holds the running lock of a folder (resuming a scan in it); false when
  // another process holds it. One folder at a time: the earlier one is let go.
  bool HoldScanFolder(const std::string& folder);
  // Lets go of the running lock (the scan ended); with a folder, only when
  // the lock held is that folder's.
  void ReleaseScanFolder();
  void ReleaseScanFolder(const std::string& folder);
  // Whether a scan is running in the folder (some process holds its lock).
  static bool IsScanRunning(const std::string& folder);
  // Makes an existing scan folder (below the root) the current one, so that the
  // logs in it can be reopened; the history's entries do not change.
  ResultCode SelectScanFolder(const std::string& folder);
  // The latest unfinished scan of a partition (mountPoint is used for its free
  // bytes, "" when unmounted) or of an image that has not changed since and is
  // not running: 1 and it becomes the current folder. Entries of a changed
  // source are passed over, never deleted.
  int FindSourceScan(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, const std::string& mountPoint,
                     ScanHistoryEntry& out);
  int FindImageScan(const std::string& imagePath, ScanHistoryEntry& out);
  // Updates the entry of the scan folder (or adds one) and saves the history;
  // other scans of the same source are kept. A copy of the entry goes into
  // the folder (".history"), from which a lost history is rebuilt. A path that
  // cannot be stored (longer than 259 UTF-16 units, or not UTF-8) is refused
  // with kFilenameTooLong / kInvalidParameter and nothing changes.
  ResultCode RememberScan(const std::string& mountPoint, int32_t driveNumber, uint64_t firstSector,
                          uint64_t sectorCount, const WalkPosition& walk, const std::string& folder,
                          const std::string& imagePath);
  // Drops every entry of the folder (names compared ignoring case) and deletes
  // the folder, which must lie below the ScanLog root. A folder whose scan is
  // running is refused with kBusy.
  ResultCode RemoveScanFolder(const std::string& folder);

  std::string Root() const;
  uint64_t Counter() const;
  const std::vector<ScanHistoryEntry>& Entries() const;

  // Forgets the loaded state so the next call loads again (tests change the root).
  static void ResetForTests();

 private:
  CScanHistory() = default;
  static CScanHistory& Storage();
  std::string FolderOfScan(uint64_t number) const;
  std::string HistoryPath() const;
  // Reads "config" into counter and entries; a missing, empty or damaged one
  // is rebuilt from the scan folders. The caller holds the root's lock.
  ResultCode ReadHistoryLocked();
  void RebuildFromFolders();
  // The numbers of the scan folders below the root.
  std::vector<uint64_t> ScanFolderNumbers() const;
  ResultCode SaveLocked();
  ResultCode RemoveLocked(const std::string& folder);
  int FindScanOfSource(bool image, int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                       const std::string& imagePath, uint64_t freeBytes, uint64_t writeTime, ScanHistoryEntry& out);
  // Index of the entry of a partition (image path empty) or of an image, or -1.
  void SetCurrent(const ScanHistoryEntry* entry);

  bool loaded_ = false;
  std::string root_;
  uint64_t counter_ = 0;
  std::vector<ScanHistoryEntry> entries_;
  bool haveCurrent_ = false;
  std::string currentFolder_;
  std::string ownFolder_;     // made by the last BeginNewScan
  uint64_t ownNumber_ = 0;
  FileLock runningLock_;      // the running lock of runningFolder_
  std::string runningFolder_;
};

// The stored form of one entry (1,120 bytes); false when a path does not fit
// (259 UTF-16 units) or is not valid UTF-8.
bool EncodeHistoryEntry(const ScanHistoryEntry& entry, std::array<uint8_t, kHistoryEntrySize>& bytes);
ScanHistoryEntry DecodeHistoryEntry(std::span<const uint8_t, kHistoryEntrySize> bytes);

}  // namespace selvane
