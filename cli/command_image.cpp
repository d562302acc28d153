/*
 * Copies a whole drive or one partition, sector by sector, into a raw image file. It resolves the
 * source, refuses image-file sources, and refuses destinations that would land on the source
 * before any copying starts. CopyDiskToImage fills an ImageCopyJob with counts and sector numbers,
 * which are read afterwards for the messages. The progress callback both updates ProgressDisplay
 * and carries Ctrl-C back into the copy. Each result code from the copy maps to its own message
 * and exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/progress_display.h"
#include "cli/scan_targets.h"
#include "platform/process.h"
#include "results/formatting.h"
#include "storage/image_copy.h"
#include "storage/image_destination.h"
#include "storage/source.h"

namespace selvane::cli {

// The refusals and exit codes this help describes match the branches of RunImage below, so a
// change to one needs the same change in the other.
const char* const kImageHelp =
    "Usage: selvane image SOURCE OUT.img [--force] [--skip-bad] [--quiet]\n"
    "\n"
    "Copies a whole disk (/dev/sdb) or one partition (/dev/sdb1) sector by sector\n"
    "into a raw image file, then \"selvane scan OUT.img\" scans the copy instead of\n"
    "the drive. Copy a failing drive once and work on the image: every further\n"
    "read of the drive risks more damage.\n"
    "\n"
    "The source is only read. OUT.img is created, or replaced when it exists. The\n"
    "image is never written onto the drive it copies; a file on a file system of\n"
    "that drive is refused too, because it would overwrite free space that may hold\n"
    "the files you want back, unless --force is given.\n"
    "\n"
    "A read error stops the copy; the image keeps everything read before it.\n"
    "With --skip-bad the copy goes on instead: each unreadable sector is written\n"
    "as zeros and the number of such sectors is reported at the end.\n"
    "Ctrl-C stops the copy and keeps the partial image.\n"
    "\n"
    "Options:\n"
    "  --force     write OUT.img even on a file system of the source drive\n"
    "  --skip-bad  go on past unreadable sectors, writing zeros in their place\n"
    "  --quiet     no progress\n"
    "\n"
    "Exit codes: 0 copied, 2 usage error or refused destination, 3 the source\n"
    "cannot be read (the partial image is kept), 4 the image cannot be written,\n"
    "130 stopped by Ctrl-C (the partial image is kept).\n"
    "\n"
    "Example:\n"
    "  sudo selvane image /dev/sdb sdcard.img && selvane scan sdcard.img\n";

int RunImage(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  std::string error;
  // Only flags are accepted here, because the option set is empty; SOURCE and OUT.img arrive as
  // the two positionals.
  if (!ParseArguments(args, {"--force", "--skip-bad", "--quiet"}, {}, parsed, error)) return UsageError("image", error);
  if (parsed.positional.size() != 2) return UsageError("image", "expected SOURCE and OUT.img");
  const std::string& sourcePath = parsed.positional[0];
  const std::string& imagePath = parsed.positional[1];

  ResolvedSource source;
  if (ResultCode rc = ResolveSource(sourcePath, source); rc != kSuccess) {
    std::fprintf(stderr, "selvane image: %s\n", OpenErrorText(sourcePath, rc).c_str());
    return kExitSourceUnreadable;
  }
  // An image-file source ends with a usage exit rather than an unreadable-source exit, since there
  // is nothing to copy.
  if (source.kind == SourceKind::Image) {
    std::fprintf(stderr,
                 "selvane image: %s is not a disk or a partition of one (\"selvane disks --all\" lists them);\n"
                 "an image file needs no copying: scan it directly.\n",
                 sourcePath.c_str());
    return kExitUsage;
  }

  // The check is keyed on the source's drive number, so a partition source is also tested against
  // every file system on its whole drive.
  const DestinationCheck check = CheckImageDestination(source.driveNumber, imagePath);
  // Writing onto the source storage itself is refused even with --force; only the OnSourceDrive
  // case below can be overridden.
  if (check.conflict == DestinationConflict::SameStorage) {
    std::fprintf(stderr, "selvane image: refusing to write the image onto the source: %s\n", check.detail.c_str());
    return kExitUsage;
  }
  if (check.conflict == DestinationConflict::OnSourceDrive && !parsed.Has("--force")) {
    std::fprintf(stderr,
                 "selvane image: refusing to write %s onto the drive being copied (%s).\n"
                 "Writing there overwrites free space that may hold the files to recover.\n"
                 "Choose a folder on another drive, or add --force to write there anyway.\n",
                 imagePath.c_str(), check.detail.c_str());
    return kExitUsage;
  }

  const bool partition = source.kind == SourceKind::Partition;
  // Must be installed before the copy starts, or StopRequested in the callback could not see a
  // Ctrl-C pressed during the copy.
  CatchStopRequests();
  ProgressDisplay display(parsed.Has("--quiet") ? ProgressDisplay::Mode::Quiet : ProgressDisplay::Mode::Auto);
  display.Stage("Copying", false);
  ImageCopyJob job;
  job.skipBad = parsed.Has("--skip-bad");
  // A partition passes its own first sector and sector count. A whole drive passes 0 and 0 and
  // leaves the extent to CopyDiskToImage.
  ResultCode rc =
      CopyDiskToImage(job, source.driveNumber, partition ? source.firstSector : 0, partition ? source.sectorCount : 0,
                      imagePath, [&](int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft) -> int32_t {
                        ProgressValues values;
                        values.percent = percent;
                        // Once done equals total, the copier's estimate is replaced by the fixed
                        // value -2 before it reaches the display.
                        values.secondsLeft = done == total ? -2 : secondsLeft;
                        values.sectorsDone = done;
                        values.sectorsTotal = total;
                        display.Update(values);
                        // A nonzero return asks the copier to stop, and the same kScanStopCode
                        // comes back as rc and is handled below.
                        return StopRequested() ? kScanStopCode : 0;
                      });
  // Finish runs on every path, before any result is printed, so the progress line cannot mix with
  // the messages that follow.
  display.Finish();

  const unsigned long long copied = job.sectorsCopied;
  const unsigned long long total = job.sectorCount;
  // Skipped sectors are reported whatever rc is, so an interrupted --skip-bad copy still tells how
  // many zero-filled sectors the partial image holds.
  if (job.sectorsSkipped)
    std::fprintf(stderr, "selvane image: %llu unreadable sectors (the first is sector %llu) were written as zeros.\n",
                 static_cast<unsigned long long>(job.sectorsSkipped),
                 static_cast<unsigned long long>(job.firstSkipped));
  if (rc == kSuccess) {
    // The size shown is sectorsCopied times sectorSize, computed in 64 bits; for example, 1000
    // sectors of 512 bytes gives 512000 bytes.
    std::printf("Copied %llu sectors (%s) of %s into %s.\nScan the image with: selvane scan %s\n", copied,
                FormatSize(static_cast<int64_t>(job.sectorsCopied * static_cast<uint64_t>(job.sectorSize))).c_str(),
                sourcePath.c_str(), imagePath.c_str(), imagePath.c_str());
    return kExitOk;
  }
  if (rc == kScanStopCode) {
    std::fprintf(stderr, "selvane image: stopped. %s keeps the first %llu of %llu sectors (a partial image).\n",
                 imagePath.c_str(), copied, total);
    return kExitCancelled;
  }
  if (rc == kReadFault) {
    std::fprintf(stderr,
                 "selvane image: read error at sector %llu of %s; the copy stopped.\n"
                 "%s keeps the first %llu of %llu sectors.\n",
                 static_cast<unsigned long long>(job.firstSector + job.sectorsCopied), sourcePath.c_str(),
                 imagePath.c_str(), copied, total);
    return kExitSourceUnreadable;
  }
  // The copier's own check on the destination gives the same usage exit as the SameStorage refusal
  // above.
  if (rc == kInvalidParameter) {
    std::fprintf(stderr, "selvane image: refusing to write the image onto the source\n");
    return kExitUsage;
  }
  // Every remaining code is taken as a failure on the image side and ends with kExitSomeFailed.
  // The partial-image note is added only when at least one sector was copied.
  std::fprintf(stderr, "selvane image: %s: %s", imagePath.c_str(), PlatformMessage(rc).c_str());
  if (copied) std::fprintf(stderr, " (after %llu of %llu sectors; the partial image is kept)", copied, total);
  std::fprintf(stderr, "\n");
  return kExitSomeFailed;
}

}  // namespace selvane::cli
