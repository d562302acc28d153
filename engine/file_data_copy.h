// Copying one found file's data out of a source: the sink the bytes go to, the
// progress of the copy, and writing the copy to a file with its one final
// report. Every engine gives only its "copy this file's bytes into a sink";
// recovery and preview are built on it once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/recovery_parse.h"

namespace selvane {

// Receives the next bytes of a file; anything but 0 ends the copy with that result.
using DataSink = std::function<ResultCode(std::span<const uint8_t>)>;

// Progress of one file's copy, passed on as a percentage; a non-zero answer
// asks the copy to stop.
class CopyProgress {
 public:
  using PercentCallback = std::function<int32_t(int32_t percent)>;
  CopyProgress(PercentCallback callback, uint64_t fileSize) : callback_(std::move(callback)), total_(fileSize) {}
  int32_t Percent(int32_t percent) const { return callback_ ? callback_(percent) : 0; }
  // `done` of the file's bytes copied; nothing is reported once all are (the
  // final report follows the copy).
  int32_t BytesDone(uint64_t done) const;

 private:
  PercentCallback callback_;
  uint64_t total_;
};

// An engine's copy of one found file: at most maxBytes of its data, in order,
// into the sink, reporting through `progress`; sets `stopped` when a progress
// answer ended it (the answer is returned).
using FileDataCopy = std::function<ResultCode(uint64_t maxBytes, const DataSink& sink, const CopyProgress& progress,
                                              bool& stopped)>;

// Writes the file `record` describes to `path` through `copy`: the file is
// created (with its missing folders) when its first bytes arrive, or empty
// after a copy without bytes, and named by OutputFile::Complete, so a failed
// copy leaves no file behind. Reports progress to `fileProgress` (scale 100)
// and ends with one report (100, result, final path) unless a progress answer
// stopped it. Returns the result, or the non-zero answer to the final report;
// `stopped` tells that an answer asked to stop.
ResultCode WriteFoundFile(const ScanLogRecord& record, const std::string& path, const FileDataCopy& copy,
                          const FileProgressCallback& fileProgress, bool& stopped);

}  // namespace selvane
