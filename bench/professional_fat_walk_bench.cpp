// The FAT formatted-volume engine inside the deep scan's walk, against its
// floor. A synthetic 63 MiB disk without boot sector holds 1,000 directories
// of 14 files each (one directory sector per 15 clusters, the rest zeros):
//   ReadOnly     reading the disk in 64 KiB blocks (from the page cache)
//   Dispatch     the same, plus the coordinator's two sector tests
//   Walk         the same, plus the engine: geometry learning, records, folder
//                tree, the first sector of every file read for its check
// Compare the times of the three.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/professional_fat_recovery.h"
#include "results/scan_history.h"
#include "storage/disk_device.h"

namespace {

using namespace selvane;

// Clusters of eight 512-byte sectors, 4 KiB; together with kClustersPerDirectory this fixes where
// each directory sector lands.
constexpr uint32_t kSectorsPerCluster = 8;
// Sector at which cluster 2 begins (see the address computed below); the sectors before it stay
// zeros, with no boot sector or FAT written.
constexpr uint64_t kDataStart = 9216;
constexpr uint32_t kDirectories = 1000;
constexpr uint32_t kFilesPerDirectory = 14;
// Each directory takes one cluster for its entries and one cluster per file after it, so 1,000
// directories span 15,000 clusters and the disk holds 9216 + 15,000 × 8 = 129,216 sectors.
constexpr uint32_t kClustersPerDirectory = 1 + kFilesPerDirectory;

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Fills one 32-byte short-name directory entry: 11 name bytes, the attribute byte, FAT-packed
// times and dates, the cluster split into a high word at offset 20 and a low word at 26, and the
// 32-bit size in two halves; name83 must hold at least 11 bytes.
void Entry(uint8_t* e, const char* name83, uint8_t attributes, uint32_t cluster, uint32_t size) {
  std::copy_n(name83, 11, e);
  e[11] = attributes;
  // FAT date packing puts years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day
  // in bits 0 to 4; the time puts the hour in bits 11 to 15, with minutes and seconds zero.
  const uint16_t date = ((2021 - 1980) << 9) | (6 << 5) | 15;
  const uint16_t time = 12 << 11;
  for (size_t at : {14, 22}) Put16(e + at, time);
  for (size_t at : {16, 18, 24}) Put16(e + at, date);
  Put16(e + 20, cluster >> 16);
  Put16(e + 26, cluster & 0xFFFF);
  Put16(e + 28, size);
  Put16(e + 30, size >> 16);
}

// A sparse image in a temporary folder named by process id: ftruncate sets the full size and only
// one 512-byte directory sector per directory is written, so everything else reads as zeros. The
// folder, holding the scan history's data directory too, is removed on destruction.
class Disk {
 public:
  Disk() {
    folder_ = std::filesystem::temp_directory_path() / ("selvane-pfat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("SELVANE_DATA_DIR", (folder_ / "data").c_str(), 1);
    CScanHistory::ResetForTests();
    path_ = (folder_ / "disk.img").string();
    const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    const uint64_t clusters = uint64_t{kDirectories} * kClustersPerDirectory;
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>((kDataStart + clusters * kSectorsPerCluster) * 512)) != 0) std::abort();
    std::vector<uint8_t> sector(512);
    for (uint32_t d = 0; d < kDirectories; ++d) {
      // Directory d starts at cluster 3 + 15d and its files take the 14 clusters after it: d = 1
      // gives cluster 18, with files at 19 to 32.
      const uint32_t cluster = 3 + d * kClustersPerDirectory;
      std::fill(sector.begin(), sector.end(), 0);
      Entry(&sector[0], ".          ", 0x10, cluster, 0);
      Entry(&sector[32], "..         ", 0x10, 0, 0);
      for (uint32_t f = 0; f < kFilesPerDirectory; ++f) {
        char name[12];
        // 'F', seven digits and 'BIN' fill the 11 name bytes exactly; d × 100 + f keeps names
        // unique since f stays below 100.
        std::snprintf(name, sizeof name, "F%07uBIN", d * 100 + f);
        Entry(&sector[64 + 32 * f], name, 0x20, cluster + 1 + f, 4000);
      }
      // Cluster to sector is kDataStart + (cluster − 2) × 8; cluster 3 maps to sector 9224, byte
      // 4,722,688.
      const uint64_t at = kDataStart + uint64_t{cluster - 2} * kSectorsPerCluster;
      if (::pwrite(fd, sector.data(), sector.size(), static_cast<off_t>(at * 512)) != 512) std::abort();
    }
    ::close(fd);
  }
  ~Disk() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

const Disk& TheDisk() {
  static const Disk disk;
  return disk;
}

enum class Work { ReadOnly, Dispatch, Walk };

// Reads the whole disk in 128-sector (64 KiB) blocks on each iteration; work sets how much is done
// on top of reading, so the three benchmarks differ only in that extra work.
void Run(benchmark::State& state, Work work) {
  const Disk& disk = TheDisk();
  DiskDevice device;
  if (OpenImageFile(disk.path(), device) != kSuccess) std::abort();
  std::vector<uint8_t> block(65536);
  uint64_t directorySectors = 0;
  for (auto _ : state) {
    // Constructed in every mode, so its construction cost falls into all three times alike.
    CProfessionalFatRecovery engine;
    engine.SetScanFolder(CScanHistory::Instance().GetScanFolder());
    if (work == Work::Walk) {
      // Only the full walk opens the image, starts the log and prepares the walk, in that order,
      // before any sector is handed to the engine.
      engine.OpenImage(disk.path(), 1);
      engine.StartFatLog("");
      engine.PrepareFatWalk();
    }
    directorySectors = 0;
    for (uint64_t at = 0; at < device.totalSectors; at += 128) {
      // The last block may be short: 129,216 sectors give 1,009 full blocks and one of 64.
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(128, device.totalSectors - at));
      uint32_t read = 0;
      ReadSectors(static_cast<int32_t>(n), device, block.data(), at, 512, read);
      if (work == Work::ReadOnly) continue;
      for (uint32_t i = 0; i < read; ++i) {
        const std::span<const uint8_t> sector(block.data() + size_t{i} * 512, 512);
        // A sector counts once: the directory-start test runs first, and the general directory
        // test only when it fails. The engine gets the absolute sector number at + i.
        if (CProfessionalFatRecovery::IsDirectoryStartSector(sector)) {
          ++directorySectors;
          if (work == Work::Walk) engine.OnDirectoryStart(sector, at + i);
        } else if (CProfessionalFatRecovery::IsFatDirectorySector(sector)) {
          ++directorySectors;
          if (work == Work::Walk) engine.OnDirectorySector(sector, at + i);
        }
      }
      benchmark::DoNotOptimize(block.data());
    }
    if (work == Work::Walk) {
      engine.FinishFatWalk();
      // Any count other than 1,000 × 15 = 15,000 records aborts the program, so a time is only
      // reported for a walk that found all of them.
      if (engine.GetRecordCount() != uint64_t{kDirectories} * (kFilesPerDirectory + 1)) std::abort();
      // Deletes the log's folder on each iteration so logs from earlier iterations do not pile up
      // on disk.
      std::filesystem::remove_all(std::filesystem::path(engine.Log()->MainPath()).parent_path());
    }
  }
  state.counters["directory sectors"] = static_cast<double>(directorySectors);
  // Throughput counts the whole disk per iteration in every mode; the counter above holds the last
  // iteration's value.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * device.totalSectors * 512));
}

void BM_ReadOnly(benchmark::State& state) { Run(state, Work::ReadOnly); }
void BM_Dispatch(benchmark::State& state) { Run(state, Work::Dispatch); }
void BM_Walk(benchmark::State& state) { Run(state, Work::Walk); }

BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
