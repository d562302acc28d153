/*
 * Implements the scans subcommand, which either removes one kept scan by its number or lists every
 * kept scan, as text lines or as one JSON object per line. Scans come from ListScans and FindScan
 * as ScanDescriptor values. Removal goes through the CScanHistory singleton, which reports a
 * running scan as kBusy. The text listing builds a state suffix from ShownState and the scan's
 * mode, escapes the source through Printable, and shows the start time converted to local time by
 * LocalTime.
 */
#include <charconv>
#include <cstdio>
#include <ctime>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/printable.h"
#include "cli/scan_descriptor.h"
#include "results/scan_history.h"

namespace selvane::cli {

const char* const kScansHelp =
    "Usage: selvane scans [--json] [--remove N]\n"
    "\n"
    "Lists the scans kept below $SELVANE_DATA_DIR/ScanLog (default\n"
    "~/.local/state/Selvane/ScanLog), oldest first, one line per scan: its\n"
    "number, the source, the mode, when it started (local time), the files\n"
    "found, and its state: \"running\", \"stopped\" or \"interrupted\" (with how far\n"
    "a deep scan got; --resume goes on from there), \"incomplete\" (its source\n"
    "went away), \"failed\", and the bytes that could not be read.\n"
    "\"selvane list --scan N\" and \"selvane recover --scan N\" work from a scan\n"
    "without scanning again.\n"
    "\n"
    "Options:\n"
    "  --json       one JSON object per scan: scan, source, kind, partition, mode,\n"
    "               started, state, percent, files, folders, folder,\n"
    "               unreadable_ranges, first_unreadable_sector, unreadable_bytes\n"
    "  --remove N   delete scan N and its logs (the source is not touched); a\n"
    "               running scan is refused\n"
    "\n"
    "Exit codes: 0 done, 1 no scans, 2 usage error or no such scan, 4 the scan\n"
    "could not be removed (it is running, or its folder could not be deleted).\n"
    "\n"
    "Example:\n"
    "  selvane scans\n";

namespace {

// Parses the stored time as UTC with timegm, converts it to the local zone and formats it to the
// minute. A string shorter than 19 characters, or one that does not match the format, gives "-".
// Trailing text after the seconds, such as a zone suffix, is left unparsed.
std::string LocalTime(const std::string& iso) {
  std::tm parts{};
  if (iso.size() < 19 || ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return "-";
  const std::time_t t = ::timegm(&parts);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

}  // namespace

int RunScans(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  std::string error;
  // ParseArguments is given --json as a flag and --remove as an option that takes a value. When it
  // fails, its message becomes a usage error with kExitUsage.
  if (!ParseArguments(args, {"--json"}, {"--remove"}, parsed, error)) return UsageError("scans", error);
  if (!parsed.positional.empty()) return UsageError("scans", "scans takes no arguments");

  if (auto text = parsed.Option("--remove")) {
    uint64_t number = 0;
    // The whole text must be a decimal number. from_chars stops at the first non-digit, so "3x"
    // leaves end short of the text's end. That case, "-1", an overflowing value and a number
    // FindScan does not know are all reported as no such scan with kExitUsage.
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
    ScanDescriptor scan;
    if (ec != std::errc() || end != text->data() + text->size() || !FindScan(number, scan)) {
      std::fprintf(stderr, "selvane scans: there is no scan %s\n", text->c_str());
      return kExitUsage;
    }
    // Only the scan's folder is removed. kBusy means the scan is running and maps to exit 4, and
    // so does any other failure, whose platform message is shown.
    if (ResultCode rc = CScanHistory::Instance().RemoveScanFolder(scan.folder); rc == kBusy) {
      std::fprintf(stderr, "selvane scans: scan %s is running; stop it first (Ctrl-C in its window), then remove it\n",
                   text->c_str());
      return kExitSomeFailed;
    } else if (rc != kSuccess) {
      std::fprintf(stderr, "selvane scans: cannot remove scan %s: %s\n", text->c_str(), PlatformMessage(rc).c_str());
      return kExitSomeFailed;
    }
    std::printf("Removed scan %s (%s).\n", text->c_str(), scan.source.c_str());
    return kExitOk;
  }

  const auto scans = ListScans();
  if (scans.empty()) {
    // Said on stderr with --json, so that the JSON stays empty.
    std::fprintf(parsed.Has("--json") ? stderr : stdout, "No scans are kept (in %s).\n",
                 CScanHistory::Instance().Root().c_str());
    std::fflush(stdout);
    return kExitNothingFound;
  }
  for (const ScanDescriptor& scan : scans) {
    const std::string shown = ShownState(scan);
    const char* mode = scan.mode == ScanMode::Fast ? "fast" : "deep";
    // With --json, each scan is printed as one object on its own line. Kind and partition are
    // added only for described scans.
    if (parsed.Has("--json")) {
      JsonObject json;
      json.Add("scan", scan.number).Add("source", scan.source);
      if (scan.described) json.Add("kind", scan.Kind()).Add("partition", scan.target.partition);
      json.Add("mode", mode).Add("started", scan.started).Add("state", shown);
      json.Add("percent", scan.percent);
      json.Add("files", scan.files).Add("folders", scan.folders).Add("folder", scan.folder);
      json.Add("unreadable_ranges", scan.unreadableRanges)
          .Add("first_unreadable_sector", scan.unreadableFirstSector)
          .Add("unreadable_bytes", scan.unreadableBytes);
      std::printf("%s\n", json.str().c_str());
      continue;
    }
    // A partition is added to the source. An image gets "partition N" appended. A device gets its
    // device path in parentheses, unless the source already is that path. Partition 0 adds
    // nothing.
    std::string source = scan.source;
    if (scan.target.partition != 0 && !scan.target.imagePath.empty())
      source += " partition " + std::to_string(scan.target.partition);
    else if (scan.target.partition != 0 && scan.source != scan.target.devicePath)
      source += " (" + scan.target.devicePath + ")";
    std::string state;
    const bool deep = scan.mode == ScanMode::Professional;
    // Only a deep (Professional) scan shows a percentage, and only such a scan is offered
    // --resume. For example, percent 42 gives " at 42 %".
    const std::string at = deep ? " at " + std::to_string(scan.percent) + " %" : "";
    if (shown == "running") state = ", running";
    else if (shown == "failed") state = ", failed";
    else if (deep && (shown == "stopped" || shown == "interrupted" || shown == "incomplete"))
      state = ", " + shown + at + " (--resume goes on from its last saved position)";
    else if (shown == "stopped" || shown == "interrupted" || shown == "incomplete") state = ", " + shown;
    // A damaged descriptor replaces whatever state was chosen above. The note about unreadable
    // bytes is still appended after it.
    if (scan.state == "damaged") state = ", its descriptor is damaged";
    if (scan.unreadableRanges > 0)
      state += ", " + std::to_string(scan.unreadableBytes) + " bytes unreadable";
    // %-4llu left-aligns the number in four columns. The casts make the uint64_t values match the
    // %llu conversions.
    std::printf("%-4llu %s  %s  %s  %llu files%s\n", static_cast<unsigned long long>(scan.number), Printable(source).c_str(),
                mode, LocalTime(scan.started).c_str(), static_cast<unsigned long long>(scan.files), state.c_str());
  }
  std::fflush(stdout);
  return scans.empty() ? kExitNothingFound : kExitOk;
}

}  // namespace selvane::cli
