// The fast NTFS engine over the input as a volume image: the boot sector, the
// MFT's own runs and attribute list, the scan with its folder chains, then the
// queries, copying found items out, and the free-cluster walk over $Bitmap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/fast_ntfs_recovery.h"
#include "fuzz/engine_fuzz_support.h"
#include "results/scan_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& scratch = selvane::fuzz::Scratch();
  const std::string image = (scratch / "volume.img").string();
  if (!selvane::fuzz::WriteImage(image, data, size)) return 0;
  {
    selvane::CScanHistory::Instance().BeginNewScan();
    selvane::CFastNtfsRecovery engine;
    if (engine.OpenImage(image, 1001) != selvane::kSuccess) return 0;
    engine.Scan("");
    selvane::fuzz::QueryAndRecover(engine, ".other|*.txt|*.jpg");
    selvane::fuzz::WalkFreeRuns(engine);
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch / "out", ec);
  std::filesystem::remove_all(scratch / "ScanLog", ec);
  return 0;
}
