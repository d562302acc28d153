/*
 * Copies one found file out through an engine's copy and writes it to disk. CopyProgress turns
 * bytes copied into a percentage of the recorded size. WriteFoundFile creates the output file only
 * when the first bytes reach its sink, and sends the final report only after Complete.
 */
#include "engine/file_data_copy.h"

#include <limits>

#include "platform/output_files.h"

namespace selvane {

int32_t CopyProgress::BytesDone(uint64_t done) const {
  // No report at or past the total, since WriteFoundFile sends 100 itself; a zero size reports
  // nothing. Example: 50 of 200 bytes gives 25.
  if (!callback_ || total_ == 0 || done >= total_) return 0;
  return callback_(static_cast<int32_t>(done * 100 / total_));
}

ResultCode WriteFoundFile(const ScanLogRecord& record, const std::string& path, const FileDataCopy& copy,
                          const FileProgressCallback& fileProgress, bool& stopped) {
  stopped = false;
  OutputFile out;
  // Created on demand, so a copy that fails before any bytes leaves no file.
  const auto create = [&] { return out.IsOpen() ? kSuccess : out.Create(path); };
  const CopyProgress progress(
      [&](int32_t percent) { return fileProgress ? fileProgress(percent, 100, kSuccess, path) : 0; },
      record.FileSize);
  ResultCode rc = copy(
      std::numeric_limits<uint64_t>::max(),
      [&](std::span<const uint8_t> bytes) {
        if (const ResultCode opened = create(); opened != kSuccess) return opened;
        return WriteAll(out.handle(), bytes.data(), bytes.size());
      },
      progress, stopped);
  // A progress answer already ended the copy, so no final report follows.
  if (stopped) return rc;
  if (rc == kSuccess) rc = create();  // a file without data
  if (rc == kSuccess) rc = out.Complete();
  // Complete may give the file another name; the report names that one when it is known.
  const int32_t answer = fileProgress ? fileProgress(100, 100, rc, out.path().empty() ? path : out.path()) : 0;
  if (rc != kSuccess) return rc;
  stopped = answer != 0;
  return answer;
}

}  // namespace selvane
