// Scans are kept whatever happens to the process that runs them: two scans
// started at once keep both, a finished deep scan is never replaced, a scan
// killed outright goes on from its last checkpoint, and data that could not
// be read, or a source that went away, is reported rather than passed off as
// a complete scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "results/scan_history.h"
#include "support/carving_support.h"
#include "support/data_dir.h"
#include "support/test_support.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::RunSelvane;

std::set<uint64_t> ScanNumbersIn(const std::string& text) {
  std::set<uint64_t> numbers;
  const std::regex pattern("Scan ([0-9]+):");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    numbers.insert(std::stoull((*it)[1]));
  return numbers;
}

// A scan's summary without the lines that name its number.
std::string Summary(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find("--scan") != std::string::npos) continue;
    kept += line.rfind("Scan ", 0) == 0 ? line.substr(line.find(':')) : line;
    kept += '\n';
  }
  return kept;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The record lines of --json output without the scan and record numbers.
std::multiset<std::string> RecordLines(const std::string& out) {
  std::multiset<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"path\":") == std::string::npos) continue;
    line = line.substr(0, line.find(",\"record\":"));
    if (line.rfind("{\"scan\":", 0) == 0) line = "{" + line.substr(line.find(',') + 1);
    lines.insert(line);
  }
  return lines;
}

// A large image, empty but for the carving samples at its start and its end,
// so that a deep scan of it takes a while and finds files early and late.
std::string MakeLargeImage(const std::string& path, uint64_t size) {
  const std::string carving = test::Fixture("carving.img");
  if (carving.empty()) return "";
  const auto samples = test::ReadFile(carving);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  out.seekp(static_cast<std::streamoff>(size - samples.size()));
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  return path;
}

// A selvane process running in the background with its streams in files.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::string& dir,
             const std::vector<std::pair<std::string, std::string>>& env = {})
      : out_(dir + "/bg.out"), err_(dir + "/bg.err") {
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::dup2(null, STDIN_FILENO);
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(SELVANE_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SELVANE_CLI_PATH, argv.data());
    ::_exit(127);
  }
  ~Background() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  // Waits up to `seconds` for `ready`; false when the process ended or time ran out.
  template <typename Ready>
  bool Until(Ready ready, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        status_ = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Wait() {
    if (!waited_) {
      ::waitpid(pid_, &status_, 0);
      waited_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  bool Ended() const { return waited_; }
  void Kill(int signal) { ::kill(pid_, signal); }
  std::string Err() const {
    const auto bytes = test::ReadFile(err_);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string Out() const {
    const auto bytes = test::ReadFile(out_);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

// The history entry of the one deep scan, as saved at its last checkpoint.
bool SavedPosition(WalkPosition& position) {
  CScanHistory::ResetForTests();
  const auto& entries = CScanHistory::Instance().Entries();
  if (entries.size() != 1) return false;
  position = entries[0].walk;
  return true;
}

// The highest "NN%" of the progress lines so far.
int HighestPercent(const std::string& progress) {
  int highest = -1;
  const std::regex pattern("([0-9]+)%");
  for (auto it = std::sregex_iterator(progress.begin(), progress.end(), pattern); it != std::sregex_iterator(); ++it)
    highest = std::max(highest, std::stoi((*it)[1]));
  return highest;
}

class KeptScans : public testing::Test {
 protected:
  test::DataDirScope data_;
  test::TempDir dir_;
};

// Two scans started at the same moment (two terminals, or the command line
// beside the desktop program) get numbers of their own and both are kept,
// each with its own counts.
TEST_F(KeptScans, TwoScansAtOnceAreBothKept) {
  const std::string fixture = test::Fixture("fat16.img");
  if (fixture.empty()) GTEST_SKIP() << "fat16.img is not in the build tree";
  const auto alone = RunSelvane({"scan", fixture, "--mode", "fast", "--quiet"});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  const std::string summary = Summary(alone.out);
  ASSERT_EQ(RunSelvane({"scans", "--remove", "1"}).exitCode, 0);

  for (const char* mode : {"fast", "deep"}) {
    const std::string a = dir_ / "a", b = dir_ / "b";
    const std::string command = test::ShellQuote(SELVANE_CLI_PATH) + " scan " + test::ShellQuote(fixture) +
                                " --quiet --mode " + mode;
    const auto both = test::RunShell("(" + command + " >" + a + " 2>&1 & " + command + " >" + b + " 2>&1 & wait)");
    ASSERT_EQ(both.exitCode, 0);
    const auto outA = test::ReadFile(a), outB = test::ReadFile(b);
    const std::string textA(outA.begin(), outA.end()), textB(outB.begin(), outB.end());
    const auto numbersA = ScanNumbersIn(textA), numbersB = ScanNumbersIn(textB);
    ASSERT_EQ(numbersA.size(), 1u) << textA;
    ASSERT_EQ(numbersB.size(), 1u) << textB;
    EXPECT_NE(*numbersA.begin(), *numbersB.begin()) << mode;
    if (std::string(mode) == "fast") {
      EXPECT_EQ(Summary(textA), summary) << "counts of one scan only";
      EXPECT_EQ(Summary(textB), summary);
    }
    for (const auto number : {*numbersA.begin(), *numbersB.begin()}) {
      const auto listed = RunSelvane({"list", "--scan", std::to_string(number), "--json"});
      EXPECT_EQ(listed.exitCode, 0) << mode << " scan " << number << ": " << listed.err;
    }
  }
  const auto scans = RunSelvane({"scans"});
  EXPECT_EQ(Lines(scans.out), 4u) << scans.out;
}

// A finished deep scan is kept when the source is scanned again; only an
// unfinished one is offered for resuming, with the count "scans" shows, and
// the answer says what becomes of it.
TEST_F(KeptScans, AFinishedDeepScanIsKeptAndOnlyAnUnfinishedOneIsOffered) {
  const std::string fixture = test::Fixture("fat16.img");
  if (fixture.empty()) GTEST_SKIP() << "fat16.img is not in the build tree";
  const std::string image = dir_ / "fat16.img";
  fs::copy_file(fixture, image);

  const auto first = RunSelvane({"scan", image, "--quiet"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto second = RunSelvane({"scan", image, "--quiet"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err.find("resume"), std::string::npos) << "nothing to resume: " << second.err;
  EXPECT_EQ(ScanNumbersIn(first.out), std::set<uint64_t>{1});
  EXPECT_EQ(ScanNumbersIn(second.out), std::set<uint64_t>{2});
  const auto scans = RunSelvane({"scans"});
  EXPECT_EQ(Lines(scans.out), 2u) << scans.out;
  EXPECT_EQ(RunSelvane({"list", "--scan", "1"}).exitCode, 0);

  if (test::RunShell("command -v script >/dev/null").exitCode != 0) GTEST_SKIP() << "script(1) is not installed";
  // An unfinished scan: stopped by a kill right after its first checkpoint.
  const std::string large = MakeLargeImage(dir_ / "large.img", uint64_t{1} << 30);
  if (large.empty()) GTEST_SKIP() << "carving.img is not in the build tree";
  {
    Background scan({"scan", large, "--quiet"}, dir_.path().string(), {{"SELVANE_CHECKPOINT_SECONDS", "0.02"}});
    WalkPosition at;
    ASSERT_TRUE(scan.Until([&] {
      CScanHistory::ResetForTests();
      for (const auto& e : CScanHistory::Instance().Entries())
        if (e.imagePath == large && e.walk.sectorsDone > 0 && e.walk.runLength != 0) return true;
      return false;
    })) << "ended with " << scan.Wait() << ": " << scan.Err();
    scan.Kill(SIGKILL);
    scan.Wait();
  }
  const auto listed = RunSelvane({"scans", "--json"});
  const std::regex files("\"scan\":3,.*\"files\":([0-9]+)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(listed.out, match, files)) << listed.out;
  const std::string count = match[1];

  auto onTerminal = [&](const char* answer) {
    return test::RunShell(std::string("printf '") + answer + "\\n' | script -qec \"" + SELVANE_CLI_PATH +
                          " scan --quiet '" + large + "'\" /dev/null 2>&1");
  };
  const auto yes = onTerminal("y");
  EXPECT_NE(yes.out.find("deep scan 3 of this source stopped"), std::string::npos) << yes.out;
  EXPECT_NE(yes.out.find("with " + count + " file"), std::string::npos) << "the count scans shows: " << yes.out;
  EXPECT_NE(yes.out.find("n: delete scan 3"), std::string::npos) << yes.out;
  EXPECT_NE(yes.out.find("Scan 3:"), std::string::npos) << "resumed in its own folder: " << yes.out;

  // Finished now: a new scan is not asked about it and leaves it be.
  const auto again = onTerminal("n");
  EXPECT_EQ(again.out.find("Resume it?"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Scan 4:"), std::string::npos) << again.out;
  EXPECT_TRUE(fs::exists(data_.Root() + "/3/.scan"));
}

// kill -9 in the middle of a deep scan: what was found up to the last
// checkpoint is kept and listed, the scan shows as running while it runs (and
// cannot be removed then), and --resume goes on from the checkpoint to the
// result an uninterrupted scan gives.
TEST_F(KeptScans, AKilledScanGoesOnFromItsLastCheckpoint) {
  constexpr uint64_t kSize = uint64_t{1} << 30;
  const std::string image = MakeLargeImage(dir_ / "large.img", kSize);
  if (image.empty()) GTEST_SKIP() << "carving.img is not in the build tree";

  WalkPosition at;
  {
    Background scan({"scan", image, "--json", "--quiet"}, dir_.path().string(), {{"SELVANE_CHECKPOINT_SECONDS", "0.02"}});
    ASSERT_TRUE(scan.Until([&] { return SavedPosition(at) && at.sectorsDone > 0 && at.runLength != 0; }))
        << "ended with " << scan.Wait() << ": " << scan.Err();
    const auto running = RunSelvane({"scans"});
    EXPECT_NE(running.out.find(", running"), std::string::npos) << running.out;
    const auto removed = RunSelvane({"scans", "--remove", "1"});
    EXPECT_EQ(removed.exitCode, 4) << removed.err;
    EXPECT_NE(removed.err.find("is running"), std::string::npos) << removed.err;
    scan.Kill(SIGKILL);
    EXPECT_EQ(scan.Wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(SavedPosition(at));
  EXPECT_LT(at.sectorsDone, kSize / 512) << "killed before its end";

  const auto scans = RunSelvane({"scans"});
  EXPECT_NE(scans.out.find("interrupted at"), std::string::npos) << scans.out;
  EXPECT_NE(scans.out.find("--resume goes on"), std::string::npos) << scans.out;
  const auto listed = RunSelvane({"list", "--scan", "1", "--json"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const auto before = RecordLines(listed.out);
  EXPECT_GE(before.size(), 40u) << "the samples at the start were kept";
  EXPECT_NE(listed.err.find("goes on from"), std::string::npos) << listed.err;

  const auto resumed = RunSelvane({"scan", image, "--json", "--resume"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("Resuming the deep scan"), std::string::npos) << resumed.err;
  const auto fresh = RunSelvane({"scan", image, "--json"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_EQ(RecordLines(resumed.out), RecordLines(fresh.out)) << "nothing lost, nothing twice";
  EXPECT_GE(RecordLines(fresh.out).size(), 2 * before.size() - 2);
}

// A Matroska file of `length` bytes at byte `offset`, carrying `inside` at
// each of `at` (byte offsets in the file, at sector boundaries: cover
// pictures stored whole).
void PutMatroska(std::fstream& out, uint64_t offset, uint64_t length, const std::vector<uint8_t>& inside,
                 const std::vector<uint64_t>& at) {
  const std::vector<uint8_t> head = test::MatroskaHead(length);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  for (uint64_t where : at) {
    out.seekp(static_cast<std::streamoff>(offset + where));
    out.write(reinterpret_cast<const char*>(inside.data()), static_cast<std::streamsize>(inside.size()));
  }
}

// kill -9 while the walk is inside a long file that carving measured: the
// resumed scan passes over the rest of that file as the uninterrupted one does
// (the pictures stored inside it are not carved as files of their own).
TEST_F(KeptScans, AScanKilledInsideACarvedFileGoesOnPassingOverIt) {
  const std::vector<uint8_t> jpeg = test::CarvingSampleBytes("jpg");
  if (jpeg.empty()) GTEST_SKIP() << "carving.img is not in the build tree";

  constexpr uint64_t kMiB = 1 << 20, kSize = uint64_t{1} << 30;
  constexpr uint64_t kVideoStart = kMiB, kVideoLength = 900 * kMiB;
  const std::string image = dir_ / "video.img";
  {
    std::fstream out(image, std::ios::binary | std::ios::out | std::ios::trunc);
    std::vector<uint64_t> covers;
    for (uint64_t at = 16 * kMiB; at < kVideoLength; at += 16 * kMiB) covers.push_back(at);
    PutMatroska(out, kVideoStart, kVideoLength, jpeg, covers);
    out.seekp(static_cast<std::streamoff>(kVideoStart + kVideoLength + kMiB));
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    out.seekp(static_cast<std::streamoff>(kSize - 1));
    out.put(0);
  }
  const auto fresh = RunSelvane({"scan", image, "--json"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  ASSERT_EQ(RecordLines(fresh.out).size(), 2u) << fresh.out;  // the video and the picture after it

  // Killed at a checkpoint inside the video, before its last cover picture.
  constexpr uint64_t kInsideFrom = (kVideoStart + 8 * kMiB) / 512, kInsideTo = (kVideoStart + 800 * kMiB) / 512;
  WalkPosition at;
  {
    CScanHistory::ResetForTests();
    ASSERT_EQ(RunSelvane({"scans", "--remove", "1"}).exitCode, 0);
    Background scan({"scan", image, "--json", "--quiet"}, dir_.path().string(),
                    {{"SELVANE_CHECKPOINT_SECONDS", "0.02"}});
    ASSERT_TRUE(scan.Until([&] {
      return SavedPosition(at) && at.runLength != 0 && at.sectorsDone > kInsideFrom && at.sectorsDone < kInsideTo;
    })) << "ended with " << scan.Wait() << ": " << scan.Err();
    scan.Kill(SIGKILL);
    EXPECT_EQ(scan.Wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(SavedPosition(at));
  ASSERT_LT(at.sectorsDone, kInsideTo) << "killed inside the video";

  const auto resumed = RunSelvane({"scan", image, "--json", "--resume"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("Resuming the deep scan"), std::string::npos) << resumed.err;
  EXPECT_EQ(RecordLines(resumed.out), RecordLines(fresh.out));
}

// Sectors that cannot be read are passed over and reported: in the summary,
// in --json, in the kept scan, and by exit code 4.
TEST_F(KeptScans, UnreadableRangesAreReported) {
  const std::string fixture = test::Fixture("carving.img");
  if (fixture.empty()) GTEST_SKIP() << "carving.img is not in the build tree";
  const std::string image = dir_ / "bad.img";
  fs::copy_file(fixture, image);
  const std::string faults = "SELVANE_READ_FAULTS=" + test::ShellQuote(image + ":1048576-1049088");

  const auto text = RunSelvane({"scan", image, "--quiet"}, faults);
  EXPECT_EQ(text.exitCode, 4) << text.err;
  EXPECT_TRUE(std::regex_search(text.out, std::regex("unreadable: 1 range, [0-9]+ bytes from sector 2048 on")))
      << text.out;
  EXPECT_NE(text.err.find("could not be read"), std::string::npos) << text.err;

  const auto json = RunSelvane({"scan", image, "--quiet", "--json"}, faults);
  EXPECT_EQ(json.exitCode, 4) << json.err;
  EXPECT_NE(json.out.find("\"unreadable_ranges\":1,\"first_unreadable_sector\":2048,\"unreadable_bytes\":"),
            std::string::npos)
      << json.out;
  const auto scans = RunSelvane({"scans", "--json"});
  EXPECT_EQ(Lines(scans.out), 2u) << scans.out;
  EXPECT_NE(scans.out.find("\"first_unreadable_sector\":2048,\"unreadable_bytes\":"), std::string::npos)
      << scans.out;

  const auto clean = RunSelvane({"scan", image, "--quiet"});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(clean.out.find("unreadable"), std::string::npos) << clean.out;
}

// An image cut short during a deep scan ends the scan as incomplete (not at
// 100 %, not finished); once the image is back as it was, --resume finishes it.
TEST_F(KeptScans, ASourceThatShrinksEndsTheScanIncomplete) {
  constexpr uint64_t kSize = uint64_t{2} << 30;
  const std::string image = MakeLargeImage(dir_ / "large.img", kSize);
  if (image.empty()) GTEST_SKIP() << "carving.img is not in the build tree";
  struct stat before {};
  ASSERT_EQ(::stat(image.c_str(), &before), 0);

  Background scan({"scan", image}, dir_.path().string(), {{"SELVANE_PROGRESS_SECONDS", "0"}});
  ASSERT_TRUE(scan.Until([&] { return HighestPercent(scan.Err()) >= 20; })) << scan.Err();
  fs::resize_file(image, kSize / 40);
  // Cut at a fifth of the walk, with four fifths still to read.
  EXPECT_EQ(scan.Wait(), 4) << scan.Err();
  EXPECT_NE(scan.Err().find("became shorter or went away"), std::string::npos) << scan.Err();
  EXPECT_NE(scan.Out().find("deep scan incomplete"), std::string::npos) << scan.Out();
  const auto scans = RunSelvane({"scans", "--json"});
  EXPECT_NE(scans.out.find("\"state\":\"incomplete\""), std::string::npos) << scans.out;
  EXPECT_EQ(scans.out.find("\"percent\":100"), std::string::npos) << scans.out;
  EXPECT_LT(HighestPercent(scan.Err()), 100) << "no jump to 100 %: " << scan.Err();

  // The image comes back as it was.
  MakeLargeImage(image, kSize);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  const auto resumed = RunSelvane({"scan", image, "--resume", "--json"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("Resuming the deep scan"), std::string::npos) << resumed.err;
  const auto fresh = RunSelvane({"scan", image, "--json"});
  EXPECT_EQ(fresh.err.find("Resum"), std::string::npos) << fresh.err;
  EXPECT_EQ(RecordLines(resumed.out), RecordLines(fresh.out));
}

// A source whose path holds a line break is reopened from its kept scan.
TEST_F(KeptScans, ASourcePathWithALineBreakIsKeptWhole) {
  const std::string fixture = test::Fixture("fat16.img");
  if (fixture.empty()) GTEST_SKIP() << "fat16.img is not in the build tree";
  const std::string folder = dir_ / "Karte\nvom Urlaub\\x";
  fs::create_directories(folder);
  const std::string image = folder + "/card.img";
  fs::copy_file(fixture, image);
  ASSERT_EQ(RunSelvane({"scan", image, "--mode", "fast", "--quiet"}).exitCode, 0);
  const auto listed = RunSelvane({"list", "--scan", "1"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_GT(Lines(listed.out), 0u);
}

TEST_F(KeptScans, NothingKeptIsSaid) {
  const auto scans = RunSelvane({"scans"});
  EXPECT_EQ(scans.exitCode, 1);
  EXPECT_NE(scans.out.find("No scans are kept"), std::string::npos) << scans.out;
  const auto json = RunSelvane({"scans", "--json"});
  EXPECT_EQ(json.out, "");
  EXPECT_NE(json.err.find("No scans are kept"), std::string::npos);
}

}  // namespace
}  // namespace selvane
