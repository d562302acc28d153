/*
 * Picks the scan a command works on. With --scan it checks the given number and uses that scan;
 * without it, it takes the highest-numbered scan when the command allows a default. Problems are
 * reported on stderr, and the result is an exit code with the choice left in out.
 */
#include "cli/scan_choice.h"

#include <charconv>
#include <cstdio>

#include "cli/commands.h"

namespace selvane::cli {

int ChooseScan(const ParsedArguments& parsed, const char* command, bool newestByDefault, ScanDescriptor& out) {
  const auto text = parsed.Option("--scan");
  if (!text) {
    const auto scans = ListScans();
    if (!newestByDefault) return UsageError(command, "name a SOURCE to scan, or --scan N for an earlier scan");
    if (scans.empty()) {
      std::fprintf(stderr, "selvane %s: there are no scans yet; run \"selvane scan SOURCE\" first\n", command);
      return kExitNothingFound;
    }
    // ListScans sorts by number, so back() is the newest scan.
    out = scans.back();
    std::fprintf(stderr, "selvane %s: scan %llu (%s)\n", command, static_cast<unsigned long long>(out.number),
                 out.source.c_str());
    return kExitOk;
  }
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
  // The whole text must be a decimal number, so "12x", "-1" or an empty value is refused.
  if (ec != std::errc() || end != text->data() + text->size())
    return UsageError(command, "--scan takes the number of a scan, as \"selvane scans\" lists them");
  if (!FindScan(number, out)) {
    std::fprintf(stderr, "selvane %s: there is no scan %s; \"selvane scans\" lists the scans kept\n", command,
                 text->c_str());
    return kExitUsage;
  }
  if (out.damaged) {
    const std::string descriptor = out.folder + kDescriptorName;
    // ListScans sets "damaged" only when no history entry described the folder, so nothing is
    // known of its source.
    if (out.state == "damaged") {
      std::fprintf(stderr,
                   "selvane %s: scan %s cannot be used: its descriptor %s is damaged, and the scan history does not "
                   "tell what was scanned. Scan the source again; \"selvane scans --remove %s\" removes this one.\n",
                   command, text->c_str(), descriptor.c_str(), text->c_str());
      return kExitDataFolder;
    }
    // The history pieced the scan together, so it stays usable, with a warning.
    std::fprintf(stderr, "selvane %s: the descriptor %s of scan %s is damaged; the scan history tells what was scanned\n",
                 command, descriptor.c_str(), text->c_str());
  }
  return kExitOk;
}

}  // namespace selvane::cli
