/*
 * Runs scans over one or more targets and reopens earlier ones, holding each opened engine with
 * its descriptor in scanned_. Run opens an engine per target and settles what becomes of an
 * unfinished earlier deep scan. It scans with a progress callback that writes and refreshes the
 * descriptor while the scan runs, then records the final state. Reopen checks that a stored scan's
 * source is still the volume it read before reopening its logs. Records, EngineOf, FolderOf,
 * PathOf and ScanNumberOf then answer for records of any held scan, matching a record to its scan
 * by volume id.
 */
#include "cli/scan_session.h"


#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "engine/professional_recovery.h"
#include "engine/recovery_factory.h"
#include "platform/drive_registry.h"
#include "platform/file_handle.h"
#include "platform/file_status.h"
#include "platform/process.h"
#include "results/scan_history.h"
#include "results/scan_log.h"
#include "storage/disk_device.h"
#include "storage/image_drives.h"
#include "storage/unreadable_ranges.h"

namespace selvane::cli {
namespace fs = std::filesystem;

namespace {

// A trailing slash is dropped first, so "/root/12/" yields "12" and then 12; a name that is not a
// number yields 0.
uint64_t FolderNumber(const std::string& folder) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = fs::path(name).filename().string();
  uint64_t number = 0;
  std::from_chars(name.data(), name.data() + name.size(), number);
  return number;
}

// The files an earlier scan's logs list, counted as "scans" and "list" count them.
uint64_t FilesInFolder(const std::string& folder, CProfessionalRecovery& deep) {
  std::vector<ScanLogRecord> records;
  for (const std::string& log : LogFilesIn(folder)) ReadLogFile(log, records);
  // Only file records count; folder records are left out once duplicates are removed.
  deep.RemoveDuplicates(records);
  return static_cast<uint64_t>(
      std::count_if(records.begin(), records.end(), [](const ScanLogRecord& r) { return !r.IsFolderRecord(); }));
}

// What to do with the unfinished earlier deep scan of a volume that the
// history holds: go on with it, delete it and start afresh (the user said
// so), or keep it and start afresh beside it (nobody could be asked).
enum class EarlierScan { Resume, Delete, Keep };

EarlierScan DecideEarlierScan(const ScanTarget& target, CProfessionalRecovery& deep, ResumeChoice choice,
                              const std::string& command, ProgressDisplay& display) {
  // An explicit --resume goes on without looking at the earlier scan or printing anything.
  if (choice == ResumeChoice::Resume) return EarlierScan::Resume;
  const ScanHistoryEntry& earlier = deep.EarlierScan();
  const std::string folder = earlier.folder;
  ScanDescriptor described;
  const bool known = ReadScanDescriptor(folder, described);
  // The folder ends in a slash, so parent_path drops only that slash and "/root/12/" gives "12".
  std::string number = fs::path(folder).parent_path().filename().string();
  // The count "scans" shows: that of the descriptor written at the scan's last checkpoint or stop.
  const uint64_t files = known ? described.files : FilesInFolder(folder, deep);
  std::string where;
  // The percent is shown only when a descriptor was read, since the counted fallback knows no
  // position.
  if (known) where = " at " + std::to_string(described.percent) + " %";
  const std::string what = "deep scan " + number + " of this source stopped" + where + " with " +
                           std::to_string(files) + " file" + (files == 1 ? "" : "s") + " found";
  if (choice == ResumeChoice::Restart) {
    display.Message(command + ": " + target.label + ": " + what + "; --restart deletes it and starts afresh");
    return EarlierScan::Delete;
  }
  // Without a terminal on both stdin and stderr nobody can answer, so the earlier scan is kept and
  // a new one starts.
  if (!IsTerminal(stdin) || !IsTerminal(stderr)) {
    display.Message(command + ": " + target.label + ": " + what + ". It is kept as it is and this scan starts afresh "
                    "as a new scan; add --resume to go on with scan " + number + " instead, or --restart to delete "
                    "it first");
    return EarlierScan::Keep;
  }
  std::fprintf(stderr,
               "%s: %s: %s.\n  y: go on with it from where it stopped (what it found is kept)\n  n: delete scan %s "
               "and start afresh\nResume it? [Y/n] ",
               command.c_str(), target.label.c_str(), what.c_str(), number.c_str());
  std::fflush(stderr);
  char answer[32] = {};
  // No answer (end of input) keeps everything: the earlier scan stays and a new one starts.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return EarlierScan::Keep;
  // Only an answer starting with n or N deletes; an empty line or any other answer resumes, as the
  // [Y/n] prompt offers.
  return answer[0] == 'n' || answer[0] == 'N' ? EarlierScan::Delete : EarlierScan::Resume;
}

// $SELVANE_CHECKPOINT_SECONDS, else a minute.
std::chrono::milliseconds CheckpointInterval() {
  if (const char* text = std::getenv("SELVANE_CHECKPOINT_SECONDS")) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // For example, "2.5" gives 2500 ms and "0" gives 0 ms; text with no leading number, a negative
    // value or a day or more falls back to a minute, and trailing text after the number is
    // ignored.
    if (end != text && seconds >= 0 && seconds < 86400) return std::chrono::milliseconds(std::llround(seconds * 1000));
  }
  return std::chrono::seconds(60);
}

std::string Bytes(uint64_t bytes) {
  char text[64];
  // Binary units: 1536 bytes gives "1.5 KiB", and values below 1024 are printed in whole bytes.
  if (bytes >= (uint64_t{1} << 30)) std::snprintf(text, sizeof text, "%.1f GiB", bytes / double(uint64_t{1} << 30));
  else if (bytes >= (uint64_t{1} << 20)) std::snprintf(text, sizeof text, "%.1f MiB", bytes / double(uint64_t{1} << 20));
  else if (bytes >= 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

uint64_t FileSize(const std::string& path, bool& exists) {
  const auto status = StatusOf(path);
  // exists is set either way, so callers can tell a missing file from an empty one.
  exists = status.has_value();
  return exists ? status->size : 0;
}

}  // namespace

bool ParseScanMode(const std::string& text, ScanMode& mode) {
  if (text == "fast") {
    mode = ScanMode::Fast;
    return true;
  }
  if (text == "deep") {
    mode = ScanMode::Professional;
    return true;
  }
  // Any other text is refused, and mode is left as it was.
  return false;
}

bool ParseResumeChoice(const ParsedArguments& parsed, ResumeChoice& choice, std::string& error) {
  const bool resume = parsed.Has("--resume"), restart = parsed.Has("--restart");
  if (resume && restart) {
    error = "--resume and --restart exclude each other";
    return false;
  }
  // Neither option means the user is asked, in DecideEarlierScan, when an earlier scan exists.
  choice = resume ? ResumeChoice::Resume : restart ? ResumeChoice::Restart : ResumeChoice::Ask;
  return true;
}

bool ParsePartition(const ParsedArguments& parsed, uint32_t& partition, std::string& error) {
  partition = 0;
  const auto text = parsed.Option("--partition");
  if (!text) return true;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Zero is refused because partition 0 stands for no partition chosen.
  if (ec != std::errc() || end != text->data() + text->size() || value == 0) {
    error = "--partition takes a partition number (1, 2, ...), not \"" + *text + "\"";
    return false;
  }
  partition = value;
  return true;
}

ScanSession::ScanSession(ProgressDisplay& display, std::string command)
    : display_(display), command_(std::move(command)) {}

ScanSession::~ScanSession() = default;

ScanSession::Status ScanSession::Run(const std::string& source, const std::vector<ScanTarget>& targets, ScanMode mode,
                                     ResumeChoice resume) {
  // Set up once so that StopRequested, checked between targets and inside the progress callback,
  // sees stop requests.
  CatchStopRequests();
  CScanHistory& history = CScanHistory::Instance();
  bool cancelled = false;
  size_t opened = 0;
  for (const ScanTarget& target : targets) {
    // A stop between targets ends the loop before the next target opens.
    if (StopRequested()) {
      cancelled = true;
      break;
    }
    Scanned scanned;
    // Files by their absolute path: the scan is listed and reopened from anywhere.
    scanned.descriptor.source = target.imagePath.empty() ? source : target.imagePath;
    scanned.descriptor.target = target;
    scanned.descriptor.mode = mode;
    scanned.descriptor.started = NowIso();
    scanned.descriptor.fingerprint = VolumeFingerprint(target);

    // A fast scan always starts in a fresh scan folder; the deep scan keeps its own.
    // Its number is saved at once: the next command must not take it again.
    if (mode == ScanMode::Fast) history.BeginNewScan();
    // A deep scan gets no folder here; its engine settles its own, as its ScanFolder is read after
    // the scan.
    const ScanFolders folders{mode == ScanMode::Fast ? history.GetScanFolder() : std::string(), &history};
    OpenedEngine made = target.image ? OpenRecoveryForImage(target.imagePath, target.sourceId, mode, folders)
                                     : OpenRecoveryForDisk(target.driveNumber, target.firstSector,
                                                           target.sectorCount, target.sourceId, mode, folders);
    scanned.engine = std::move(made.engine);
    scanned.deepScan = made.deepScan;
    if (!scanned.engine) {
      // The fast scan's fresh number is given back through DropScanNumber, since no scan ran under
      // it.
      if (mode == ScanMode::Fast) history.DropScanNumber();
      // The device the engines open (a partition's whole drive) may be out of
      // reach even when the partition's own node was not.
      const std::string opened = target.image ? target.imagePath : DriveNodePath(target.driveNumber);
      // A volume that is not recognised or cannot be read gets a plain message naming the target;
      // other errors are described against the path actually opened.
      if (made.result != kUnrecognizedVolume && made.result != kReadFault)
        display_.Message(command_ + ": " + OpenErrorText(opened.empty() ? target.label : opened, made.result));
      else
        display_.Message(command_ + ": " + target.label + ": " +
                         (mode == ScanMode::Fast ? "no NTFS or FAT file system found (or it cannot be read)"
                                                 : "it cannot be read"));
      continue;
    }
    // Counts targets whose engine opened; with none, Run returns NoEngine.
    ++opened;
    IFileRecoveryParse& engine = *scanned.engine;
    CProfessionalRecovery* deep = scanned.deepScan;
    bool resumed = false;
    // The choice is offered only when the engine reports a resumable earlier scan; Keep calls
    // IgnoreEarlierScan so this run starts afresh beside it.
    if (deep && deep->CanResume()) {
      switch (DecideEarlierScan(target, *deep, resume, command_, display_)) {
        case EarlierScan::Resume: resumed = true; break;
        case EarlierScan::Delete: deep->DiscardEarlierScan(); break;
        case EarlierScan::Keep: deep->IgnoreEarlierScan(); break;
      }
    }
    else if (deep && resume == ResumeChoice::Resume)
      display_.Message(command_ + ": " + target.label + ": no unfinished deep scan of this source (unchanged since) "
                       "is kept, so there is nothing to resume; a new scan starts");
    if (deep) deep->SetCheckpointInterval(CheckpointInterval());
    // Cleared per target, so the fast-scan summary read later from UnreadableSoFar covers only
    // this target.
    ClearUnreadable();
    if (!display_.Quiet()) {
      std::string from;
      if (resumed) {
        ScanDescriptor earlier;
        const std::string folder = deep->EarlierScan().folder;
        from = ": scan " + std::to_string(FolderNumber(folder)) + " goes on from " +
               (ReadScanDescriptor(folder, earlier) ? std::to_string(earlier.percent) + " %" : "where it stopped") +
               ", with what it found before";
      }
      display_.Message(std::string(mode == ScanMode::Fast ? "Fast scan of "
                                   : resumed              ? "Resuming the deep scan of "
                                                          : "Deep scan of ") +
                       target.label + from);
    }
    display_.Stage(mode == ScanMode::Fast ? "Fast scan" : "Deep scan");

    // The descriptor is written as soon as the scan folder exists, so that a
    // scan that is killed can still be found.
    bool described = false;
    uint64_t checkpoints = 0;
    engine.SetCallbacks(
        [&](int32_t percent, int32_t scale, int32_t secondsLeft, uint64_t sectorsDone, uint64_t sectorsTotal,
            uint64_t filesFound) -> int32_t {
          // The scan folder may not exist when scanning starts, so the first callback that finds
          // it writes the "running" descriptor, once.
          if (!described) {
            const std::string folder = history.GetScanFolder();
            if (fs::is_directory(folder)) {
              scanned.descriptor.folder = folder;
              scanned.descriptor.number = FolderNumber(folder);
              scanned.descriptor.state = "running";
              WriteScanDescriptor(scanned.descriptor);
              described = true;
            }
          }
          // After each checkpoint the descriptor tells what a kill would leave.
          if (deep && described && deep->Checkpoints() != checkpoints) {
            checkpoints = deep->Checkpoints();
            if (scale == CProfessionalRecovery::kWalkScale && sectorsTotal > 0)
              scanned.descriptor.percent = static_cast<uint32_t>(std::min<uint64_t>(sectorsDone * 100 / sectorsTotal, 100));
            Describe(scanned, "running");
          }
          // Returning kScanStopCode asks the engine to stop, and no progress is shown for that
          // call.
          if (StopRequested()) return kScanStopCode;
          display_.Update({percent * scale / 100, secondsLeft, sectorsDone, sectorsTotal, filesFound, 0});
          return 0;
        },
        nullptr, 100);
    const ResultCode rc = engine.Scan("");
    // Cleared because the lambda refers to locals of this loop pass, such as scanned and
    // described, which end with it.
    engine.SetCallbacks(nullptr, nullptr, 100);
    display_.Finish();

    // The deep scan knows its own folder (a resumed one, or none after a
    // failed start); a fast scan's is the current one.
    const std::string folder = deep ? deep->ScanFolder() : history.GetScanFolder();
    // A nonzero runLength in the last position means the walk did not reach its end.
    const bool stoppedWalk = deep && deep->LastPosition().runLength != 0;
    std::string state = "finished";
    // kNotReady with an unfinished walk becomes "incomplete", reported below as the source
    // shrinking or going away; any other error is "failed".
    if (rc == kScanStopCode) state = "stopped";
    else if (rc == kNotReady && stoppedWalk) state = "incomplete";
    else if (rc != kSuccess) state = "failed";
    if (!deep && state == "finished") scanned.descriptor.percent = 100;
    // The deep percent comes from the last position, capped at the walk total, so 750 of 1000
    // sectors gives 75.
    if (deep && deep->WalkTotal() > 0)
      scanned.descriptor.percent = static_cast<uint32_t>(
          std::min<uint64_t>(std::min(deep->LastPosition().sectorsDone, deep->WalkTotal()) * 100 / deep->WalkTotal(), 100));
    const UnreadableSummary unreadable =
        (deep ? deep->Unreadable() : UnreadableSoFar()).Summary(deep ? deep->SectorSize() : target.sectorSize);
    scanned.descriptor.unreadableRanges = unreadable.ranges;
    scanned.descriptor.unreadableFirstSector = unreadable.firstSector;
    scanned.descriptor.unreadableBytes = unreadable.bytes;
    // Run only ever sets incomplete_, so one target with unreadable ranges or an incomplete scan
    // marks the whole session.
    if (unreadable.ranges > 0 || state == "incomplete") incomplete_ = true;
    // number, reached and named are copied now because scanned is moved into scanned_ below.
    const uint64_t number = FolderNumber(folder);
    const uint32_t reached = scanned.descriptor.percent;
    const std::string named = scanned.descriptor.source;
    // A scan without a folder on disk is neither described nor kept, and its engine is released at
    // the end of this pass.
    if (!folder.empty() && fs::is_directory(folder)) {
      scanned.descriptor.folder = folder;
      scanned.descriptor.number = number;
      Describe(scanned, state);
      scanned_.push_back(std::move(scanned));
    }
    // The folder is released for every target that opened, whether kept or not.
    history.ReleaseScanFolder();
    if (unreadable.ranges > 0)
      display_.Message(command_ + ": " + target.label + ": " + std::to_string(unreadable.ranges) + " range" +
                       (unreadable.ranges == 1 ? "" : "s") + " could not be read and " +
                       (unreadable.ranges == 1 ? "was" : "were") + " passed over: " + Bytes(unreadable.bytes) +
                       " from sector " + std::to_string(unreadable.firstSector) +
                       " on; files there may be missing or damaged");
    if (state == "incomplete") {
      display_.Message(command_ + ": " + target.label + " became shorter or went away at " +
                       std::to_string(reached) +
                       " % of the scan; the scan stops here, incomplete. What it found is kept as scan " +
                       std::to_string(number) + "; when the source is back unchanged, \"" + ProgramName() + " scan " + named + " --resume\" goes on from there");
      // An incomplete target does not cancel the run; the next target is still scanned.
      continue;
    }
    if (rc == kScanStopCode) {
      cancelled = true;
      if (stoppedWalk)
        display_.Message(command_ + ": stopped; the scan's position is saved. Run the same command with --resume "
                                    "to go on from there");
      else
        display_.Message(command_ + ": cancelled; what was found so far is kept");
      // A stop ends the loop, so later targets are not scanned.
      break;
    }
    // A failed target is reported, and the loop goes on.
    if (rc != kSuccess)
      display_.Message(command_ + ": " + target.label + ": the scan ended early: " + PlatformMessage(rc));
  }
  if (cancelled) return Status::Cancelled;
  // Targets whose scan failed still count as opened, so Done does not mean every scan succeeded.
  return opened == 0 ? Status::NoEngine : Status::Done;
}

bool ScanSession::Reopen(const ScanDescriptor& scan, std::string& error) {
  const std::string name = "scan " + std::to_string(scan.number);
  // Scans pieced together from the history have no stored target to reopen.
  if (!scan.described) {
    error = name + " was not made by this command line (or was killed before it started); it cannot be reopened";
    return false;
  }
  Scanned scanned;
  scanned.descriptor = scan;
  ScanTarget& target = scanned.descriptor.target;
  if (!target.imagePath.empty()) {
    bool exists = false;
    const uint64_t size = FileSize(target.imagePath, exists);
    if (!exists) {
      error = OpenErrorText(target.imagePath, kFileNotFound) + " (the image " + name + " read)";
      return false;
    }
    const uint64_t needed = (target.firstSector + target.sectorCount) * target.sectorSize;
    // A whole image must still hold sectorCount 512-byte sectors. An image partition needs the
    // image to reach the partition's end: first sector 2048 and 4096 sectors of 512 bytes need
    // 3145728 bytes.
    if (target.image ? size / 512 != target.sectorCount : size < needed) {
      error = target.imagePath + " is not the image " + name + " read: its size changed";
      return false;
    }
    // The image is attached again so that the partition is read through a drive number.
    if (!target.image) target.driveNumber = AttachImageAsDrive(target.imagePath);
  } else {
    ResolvedSource resolved;
    if (ResultCode rc = ResolveSource(target.devicePath, resolved); rc != kSuccess) {
      error = OpenErrorText(target.devicePath, rc);
      return false;
    }
    // A partition chosen with --partition on a drive whose partitions the kernel does not list.
    if (resolved.kind == SourceKind::Drive && target.partition != 0)
      for (const ListedPartition& p : PartitionsOf(resolved))
        if (p.number == target.partition) {
          // Partition entries are in 512-byte units, converted to the drive's sectors: start 2048
          // on 4096-byte sectors is sector 256.
          resolved.firstSector = p.start512 * 512 / resolved.sectorSize;
          resolved.sectorCount = p.size512 * 512 / resolved.sectorSize;
        }
    // Any difference in kind, sector size, start or length means another volume now sits at that
    // path.
    if (resolved.kind == SourceKind::Image || resolved.sectorSize != target.sectorSize ||
        resolved.firstSector != target.firstSector || resolved.sectorCount != target.sectorCount) {
      error = target.devicePath + " is no longer the volume " + name + " read (its place or size differs)";
      return false;
    }
    // Drive numbers follow the order of the disks present now.
    target.driveNumber = resolved.driveNumber;
  }
  // A zero stored fingerprint skips the check, and a change only warns and does not stop
  // reopening.
  if (scan.fingerprint != 0 && VolumeFingerprint(target) != scan.fingerprint)
    display_.Message(command_ + ": warning: " + target.label + " changed since " + name +
                     " was made; files written to it since may have overwritten what was found");

  const std::string shown = ShownState(scan);
  if (shown == "running") {
    display_.Message(command_ + ": " + name + " is still running; what it has found so far is listed");
  } else if (shown != "finished" && shown != "failed" && scan.mode == ScanMode::Professional) {
    // --partition is added only for a partition inside an image.
    const std::string resumeCommand =
        "\"" + ProgramName() + " scan " + scan.source +
        (scan.target.partition != 0 && !scan.target.imagePath.empty()
             ? " --partition " + std::to_string(scan.target.partition)
             : std::string()) +
        " --resume\"";
    const std::string at = std::to_string(scan.percent) + " %";
    if (shown == "interrupted")
      display_.Message(command_ + ": " + name + " was interrupted; it had saved its position at " + at +
                       ". Listed is what it found up to there (the files of formatted volumes that its walk "
                       "meets come only when the walk ends); " + resumeCommand + " goes on from " + at);
    else
      display_.Message(command_ + ": " + name + " was " + (shown == "incomplete" ? "cut short" : "stopped") + " at " +
                       at + "; " + resumeCommand + " goes on from there and finds the rest");
  }
  // Only a scan folder below the ScanLog root is reopened; for any other the
  // engine gets none and answers as for a missing folder (after opening the source).
  CScanHistory& history = CScanHistory::Instance();
  const bool inRoot = history.SelectScanFolder(scan.folder) == kSuccess;
  const ScanFolders folders{inRoot ? history.GetScanFolder() : std::string(), &history};
  OpenedEngine reopened =
      target.image ? ReopenScanOfImage(target.imagePath, target.sourceId, scan.mode, folders)
                   : ReopenScanOfDisk(target.driveNumber, target.firstSector, target.sectorCount, target.sourceId,
                                      scan.mode, folders);
  if (!reopened.engine) {
    const ResultCode rc = reopened.result;
    // A missing folder or log file is reported as missing logs; other errors are described against
    // the source.
    error = name + ": " + (rc == kPathNotFound || rc == kFileNotFound ? std::string("its logs are missing")
                                                                      : OpenErrorText(target.label, rc));
    return false;
  }
  scanned.engine = std::move(reopened.engine);
  scanned.deepScan = reopened.deepScan;
  scanned_.push_back(std::move(scanned));
  return true;
}

std::vector<ScanLogRecord> ScanSession::RecordsOf(const Scanned& scanned) const {
  std::vector<ScanLogRecord> records;
  for (const std::string& log : LogFilesIn(scanned.descriptor.folder)) ReadLogFile(log, records);
  // Duplicates are removed only for deep scans, through their engine.
  if (scanned.deepScan) scanned.deepScan->RemoveDuplicates(records);
  return records;
}

std::vector<ScanLogRecord> ScanSession::Records() const {
  std::vector<ScanLogRecord> records;
  for (const Scanned& scanned : scanned_) {
    std::vector<ScanLogRecord> some = RecordsOf(scanned);
    // Records are concatenated in the order the scans were added.
    records.insert(records.end(), some.begin(), some.end());
  }
  return records;
}

void ScanSession::Describe(Scanned& scanned, const std::string& state) {
  ScanDescriptor& d = scanned.descriptor;
  // The state is set and the files and folders recounted from the logs each time, so the
  // descriptor matches what is on disk.
  d.state = state;
  d.files = d.folders = 0;
  for (const ScanLogRecord& record : RecordsOf(scanned)) ++(record.IsFolderRecord() ? d.folders : d.files);
  d.logs.clear();
  for (const std::string& log : LogFilesIn(d.folder)) d.logs.push_back(fs::path(log).filename().string());
  // Marked described so that a later Reopen accepts it.
  d.described = true;
  if (ResultCode rc = WriteScanDescriptor(d); rc != kSuccess)
    display_.Message(command_ + ": warning: cannot write the scan's descriptor into " + d.folder + ": " +
                     PlatformMessage(rc) + "; the scan cannot be listed again later");
}

const ScanSession::Scanned* ScanSession::ScannedOf(const ScanLogRecord& record) const {
  // A record belongs to the first held scan whose target's source id equals its VolumeLetter.
  for (const Scanned& scanned : scanned_)
    if (scanned.descriptor.target.sourceId == record.VolumeLetter) return &scanned;
  return nullptr;
}

IFileRecoveryParse* ScanSession::EngineOf(const ScanLogRecord& record) const {
  const Scanned* scanned = ScannedOf(record);
  // Null when no held scan matches the record.
  return scanned ? scanned->engine.get() : nullptr;
}

std::string ScanSession::FolderOf(const ScanLogRecord& record) const {
  std::string folder;
  // Without a matching engine the folder stays empty.
  if (IFileRecoveryParse* engine = EngineOf(record)) engine->QueryFolderPath(record, folder);
  return folder;
}

std::string ScanSession::PathOf(const ScanLogRecord& record) const {
  std::string path = "/";
  path += FolderOf(record);
  // No separator is added between the folder text and the name; with an empty folder the result is
  // "/" followed by the name.
  path += record.NameView();
  return path;
}

uint64_t ScanSession::ScanNumberOf(const ScanLogRecord& record) const {
  const Scanned* scanned = ScannedOf(record);
  // 0 when no held scan matches.
  return scanned ? scanned->descriptor.number : 0;
}

std::vector<ScanDescriptor> ScanSession::Scans() const {
  std::vector<ScanDescriptor> scans;
  // Copies, in the order the scans were added.
  for (const Scanned& scanned : scanned_) scans.push_back(scanned.descriptor);
  return scans;
}

}  // namespace selvane::cli
