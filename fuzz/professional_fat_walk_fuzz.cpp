// The FAT formatted-volume engine walked over the input as a disk image, the
// way the deep scan hands it sectors, then queried and asked to recover what
// it found: directory scans, geometry learning, name tails, kept sectors, the
// walks up ".." chains and the cluster reads all meet damaged bytes here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "engine/professional_fat_recovery.h"
#include "engine_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSector = 512;
  const std::filesystem::path& scratch = selvane::fuzz::Scratch();
  const std::string image = (scratch / "disk.img").string();
  if (!selvane::fuzz::WriteImage(image, data, size)) return 0;
  std::string mainPath;
  {
    selvane::CProfessionalFatRecovery engine;
    engine.SetScanFolder((scratch / "logs").string());
    if (engine.OpenImage(image, 1) != selvane::kSuccess) return 0;
    if (engine.StartFatLog("Pro_Fat_fuzz") != selvane::kSuccess) return 0;
    mainPath = engine.Log()->MainPath();
    engine.PrepareFatWalk();
    const std::span<const uint8_t> bytes(data, size);
    for (size_t s = 0; s + kSector <= size; s += kSector) {
      const std::span<const uint8_t> sector = bytes.subspan(s, kSector);
      if (selvane::CProfessionalFatRecovery::IsDirectoryStartSector(sector))
        engine.OnDirectoryStart(sector, s / kSector);
      else if (selvane::CProfessionalFatRecovery::IsFatDirectorySector(sector))
        engine.OnDirectorySector(sector, s / kSector);
    }
    engine.FinishFatWalk();

    selvane::fuzz::QueryAndRecover(engine, ".other|*.txt|*.jpg");
  }
  std::filesystem::remove_all(scratch / "out");
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) std::remove((mainPath + suffix).c_str());
  return 0;
}
