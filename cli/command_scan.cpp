/*
 * Scans SOURCE through ScanSession and reports what was found. Arguments, source resolution,
 * target selection and the data folder are checked before Run, so bad input never starts a scan. A
 * whole disk can produce one scan per target, and records are tied to their scan by matching
 * VolumeLetter against the target's sourceId. Output is either one JSON object per record, plus a
 * status object for incomplete scans, or a text summary per scan with per-category counts. The
 * exit code puts Ctrl-C first, then incomplete reading, then whether any file was found.
 */
#include <cstdio>
#include <map>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/data_folder.h"
#include "cli/json_writer.h"
#include "cli/printable.h"
#include "cli/record_filter.h"
#include "cli/record_output.h"
#include "cli/scan_session.h"
#include "recovery/destination_rules.h"

namespace selvane::cli {

const char* const kScanHelp =
    "Usage: selvane scan SOURCE [--mode deep|fast] [--partition N] [--resume | --restart]\n"
    "                    [--json] [--quiet]\n"
    "\n"
    "Looks for deleted and lost files and folders on SOURCE, keeps what it finds\n"
    "as a numbered scan, and tells how many files of each category it found.\n"
    "\"selvane list --scan N\" and \"selvane recover --scan N\" then work from the\n"
    "scan without reading the disk again.\n"
    "\n"
    "SOURCE is a disk image file, a whole disk (/dev/sdb; each partition is\n"
    "scanned) or a partition (/dev/sdb1). It is only read, never written.\n"
    "\n"
    "Options:\n"
    "  --mode deep     the default: the deleted files the file system still knows,\n"
    "                  then every unused sector (the whole volume when its file\n"
    "                  system is damaged, formatted over or unknown) for the\n"
    "                  files and folders of formatted NTFS and FAT volumes and for\n"
    "                  files recognised by their content. Can take hours on a big\n"
    "                  disk; Ctrl-C stops it and --resume goes on later\n"
    "  --mode fast     only the deleted files the NTFS or FAT file system still\n"
    "                  knows, with their names and folders; takes seconds\n"
    "  --partition N   scan partition N of a whole disk or whole-disk image (MBR\n"
    "                  or GPT) instead of all of it\n"
    "  --resume        go on with an earlier, unfinished deep scan of the same,\n"
    "                  unchanged source where it stopped\n"
    "  --restart       delete an earlier, unfinished deep scan of the source and\n"
    "                  start afresh\n"
    "  --json          print one JSON object per found file or folder (JSON\n"
    "                  Lines, fields in selvane(1)) instead of the summary\n"
    "  --quiet         no progress\n"
    "\n"
    "A deep scan saves its position at least once a minute: after Ctrl-C, a\n"
    "crash or a pulled cable, --resume goes on from there. Without --resume or\n"
    "--restart the scan asks on a terminal whether to resume an unfinished\n"
    "earlier deep scan of the source (n deletes it); when nobody can answer it\n"
    "keeps that scan and starts a new one. Finished scans are always kept.\n"
    "Progress goes to stderr, results to stdout. Scans are kept below\n"
    "$SELVANE_DATA_DIR/ScanLog (default ~/.local/state/Selvane/ScanLog).\n"
    "\n"
    "Exit codes: 0 something found, 1 nothing found (or the source is empty), 2\n"
    "usage error, 3 the source cannot be read (fast mode: or holds no NTFS or FAT\n"
    "file system), 4 parts of the source could not be read and were passed over,\n"
    "or it went away during the scan (what was found is kept; the summary tells\n"
    "what was skipped), 5 the data folder cannot be used, 130 stopped by Ctrl-C\n"
    "(what was found so far is kept).\n"
    "\n"
    "Examples:\n"
    "  sudo selvane scan /dev/sdb1\n"
    "  selvane scan card.img --mode fast --json\n"
    "  selvane scan disk.img --partition 2\n";

namespace {

// Adds an "s" unless the count is 1: 0 gives "0 files", 1 gives "1 file" and 2 gives "2 files".
std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

int RunScan(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  std::string error;
  ScanMode mode = ScanMode::Professional;
  ResumeChoice resume = ResumeChoice::Ask;
  uint32_t partition = 0;
  if (!ParseArguments(args, {"--json", "--resume", "--restart", "--quiet"}, {"--mode", "--partition"}, parsed, error))
    return UsageError("scan", error);
  if (parsed.positional.size() != 1) return UsageError("scan", "expected exactly one SOURCE");
  // An absent --mode parses as "deep", which matches the initial ScanMode::Professional.
  if (!ParseScanMode(parsed.Option("--mode").value_or("deep"), mode))
    return UsageError("scan", "--mode is deep or fast");
  if (!ParseResumeChoice(parsed, resume, error) || !ParsePartition(parsed, partition, error))
    return UsageError("scan", error);

  const std::string& path = parsed.positional[0];
  ResolvedSource source;
  if (ResultCode rc = ResolveSource(path, source); rc != kSuccess) {
    std::fprintf(stderr, "selvane scan: %s\n", OpenErrorText(path, rc).c_str());
    return kExitSourceUnreadable;
  }
  // An empty source ends as nothing found before any targets are built or the data folder is
  // touched.
  if (const std::string empty = EmptySourceText(source); !empty.empty()) {
    std::fprintf(stderr, "selvane scan: %s\n", empty.c_str());
    return kExitNothingFound;
  }
  std::vector<ScanTarget> targets;
  if (!ScanTargetsOf(source, partition, targets, error)) return UsageError("scan", error);
  // The data folder is checked after targets, so a bad --partition is reported as a usage error
  // first.
  if (!DataFolderUsable("selvane scan")) return kExitDataFolder;

  ProgressDisplay display(parsed.Has("--quiet") ? ProgressDisplay::Mode::Quiet : ProgressDisplay::Mode::Auto);
  ScanSession session(display, "selvane scan");
  const ScanSession::Status status = session.Run(path, targets, mode, resume);
  // The partition hint is added only for a fast scan with no --partition chosen, where
  // PartitionHint finds something; the exit is unreadable-source in every case.
  if (status == ScanSession::Status::NoEngine) {
    if (const std::string hint = PartitionHint(source); mode == ScanMode::Fast && partition == 0 && !hint.empty())
      std::fprintf(stderr, "selvane scan: %s holds %s: scan one with --partition N, or all of it with --mode deep\n",
                   path.c_str(), hint.c_str());
    return kExitSourceUnreadable;
  }

  // The records are taken once and shared by the output and by the final file check.
  const std::vector<ScanLogRecord> records = session.Records();
  if (parsed.Has("--json")) {
    for (const ScanLogRecord& record : records)
      std::printf("%s\n", RecordJson(record, session.PathOf(record), session.ScanNumberOf(record)).c_str());
    // A scan that could not read everything says so in one more line.
    for (const ScanDescriptor& scan : session.Scans())
      if (scan.unreadableRanges > 0 || scan.state == "incomplete")
        std::printf("%s\n", JsonObject()
                                .Add("scan", scan.number)
                                .Add("state", scan.state)
                                .Add("unreadable_ranges", scan.unreadableRanges)
                                .Add("first_unreadable_sector", scan.unreadableFirstSector)
                                .Add("unreadable_bytes", scan.unreadableBytes)
                                .str()
                                .c_str());
  } else {
    for (const ScanDescriptor& scan : session.Scans()) {
      // The counts are keyed by category folder name. files[category] below inserts 0 for a
      // category with no files, so every category line is printed, zeros included.
      std::map<std::string_view, uint64_t> files;
      for (const ScanLogRecord& record : records)
        if (record.VolumeLetter == scan.target.sourceId && !record.IsFolderRecord())
          ++files[CategoryFolderOf(record.NameView())];
      // A finished scan adds no state word, while any other state is appended after "scan"; for
      // example, "Scan 3: card, deep scan incomplete: 12 files and 1 folder found".
      std::printf("Scan %llu: %s, %s scan%s: %s and %s found\n", static_cast<unsigned long long>(scan.number),
                  Printable(scan.target.label).c_str(), scan.mode == ScanMode::Fast ? "fast" : "deep",
                  scan.state == "finished" ? "" : (" " + scan.state).c_str(), Counted(scan.files, "file").c_str(),
                  Counted(scan.folders, "folder").c_str());
      for (const std::string& category : CategoryNames())
        std::printf("  %-9s %llu\n", category.c_str(), static_cast<unsigned long long>(files[category]));
      // The unreadable line appears only when the scan passed over at least one range.
      if (scan.unreadableRanges > 0)
        std::printf("  unreadable: %llu range%s, %llu bytes from sector %llu on, passed over\n",
                    static_cast<unsigned long long>(scan.unreadableRanges), scan.unreadableRanges == 1 ? "" : "s",
                    static_cast<unsigned long long>(scan.unreadableBytes),
                    static_cast<unsigned long long>(scan.unreadableFirstSector));
    }
    // The list/recover hint is printed once, naming the first scan that found files, and the break
    // stops it from repeating.
    for (const ScanDescriptor& scan : session.Scans())
      if (scan.files > 0) {
        std::printf("List the files with \"%s list --scan %llu\"; recover them with \"%s recover --scan %llu --to "
                    "DIR\".\n",
                    ProgramName().c_str(), static_cast<unsigned long long>(scan.number), ProgramName().c_str(),
                    static_cast<unsigned long long>(scan.number));
        break;
      }
  }
  // Output is flushed before returning, so the results reach stdout in full whatever the exit
  // code.
  std::fflush(stdout);
  // Cancellation is checked first, so a stopped scan returns kExitCancelled even when it found
  // files or skipped unreadable parts.
  if (status == ScanSession::Status::Cancelled) return kExitCancelled;
  if (session.Incomplete()) return kExitSomeFailed;
  // Any non-folder record means success; a scan that found only folders returns kExitNothingFound.
  for (const ScanLogRecord& record : records)
    if (!record.IsFolderRecord()) return kExitOk;
  return kExitNothingFound;
}

}  // namespace selvane::cli
