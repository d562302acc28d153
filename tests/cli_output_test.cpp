// What the installed selvane program prints: JSON Lines that parse and carry
// the fields the man page documents, help for every command, the man page,
// identify, and a deep scan stopped with Ctrl-C that --resume finishes with
// the files of a scan that ran through.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/cli_support.h"
#include "support/fat_image_builder.h"
#include "support/test_support.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;
using test::JsonValue;
using test::RunSelvane;
using Type = JsonValue::Type;

// Builds the environment prefix handed to RunSelvane. Quoting keeps a data directory with spaces
// or shell characters as one word, and each test passes its own directory so it sees only its own
// scans.
std::string Env(const std::string& dataDir) { return "SELVANE_DATA_DIR=" + test::ShellQuote(dataDir); }

// Matches UTC timestamps such as 2020-01-01T00:00:00Z; the callers use regex_match, so the whole
// field must fit the pattern.
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// Checks that every line is a JSON object with exactly these keys, each of
// one of the types allowed for it; returns the objects.
std::vector<test::JsonFields> CheckSchema(const std::string& out,
                                          const std::map<std::string, std::set<Type>>& schema) {
  std::vector<test::JsonFields> objects;
  // Each output line is parsed on its own. A line that is not a flat object is reported and
  // skipped, so one bad line doesn't stop the checks on the others.
  for (const std::string& line : test::Lines(out)) {
    auto fields = test::ParseJsonObject(line);
    if (!fields) {
      ADD_FAILURE() << "not a flat JSON object: " << line;
      continue;
    }
    std::set<std::string> keys;
    for (const auto& [key, value] : *fields) {
      keys.insert(key);
      auto allowed = schema.find(key);
      if (allowed == schema.end()) {
        ADD_FAILURE() << "undocumented field " << key << " in " << line;
        continue;
      }
      EXPECT_TRUE(allowed->second.count(value.type)) << key << " has the wrong type in " << line;
    }
    // Unknown keys have already failed above, so a count that differs from the schema's means
    // documented fields are absent.
    EXPECT_EQ(keys.size(), schema.size()) << "fields missing in " << line;
    objects.push_back(*fields);
  }
  return objects;
}

// The fields of a found-file record, each with the JSON types it may take. Category is null
// exactly for folders (checked below), and the three times are either null or ISO UTC strings.
const std::map<std::string, std::set<Type>> kRecordSchema = {
    {"scan", {Type::Number}},   {"name", {Type::String}},     {"path", {Type::String}},
    {"folder", {Type::Bool}},   {"size", {Type::Number}},     {"category", {Type::String, Type::Null}},
    {"type", {Type::String, Type::Null}}, {"intact", {Type::Bool}}, {"engine", {Type::String}},
    {"created", {Type::String, Type::Null}}, {"modified", {Type::String, Type::Null}},
    {"accessed", {Type::String, Type::Null}}, {"record", {Type::Number}},
};

TEST(JsonOutput, RecordsScansAndIdentifiedFilesFollowTheDocumentedSchema) {
  const std::string image = test::DemoImage();
  if (image.empty()) GTEST_SKIP() << "samples/demo.img.xz is missing";
  test::TempDir dir;
  const std::string env = Env(dir / "data");
  const auto scan = RunSelvane({"scan", image, "--json"}, env);
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  // Progress went to stderr only.
  EXPECT_NE(scan.err.find("Deep scan"), std::string::npos) << scan.err;

  const auto records = CheckSchema(scan.out, kRecordSchema);
  ASSERT_GE(records.size(), 30u);
  const std::set<std::string> categories = {"photo", "audio", "video", "document", "archive", "others"};
  const std::set<std::string> engines = {"fat", "ntfs", "fat-formatted", "ntfs-formatted", "carving"};
  // Every record must belong to scan 1, have a path that starts with '/' and ends with its name,
  // and carry one of the known engines. Non-folders must have a category from the known set.
  for (auto record : records) {
    const bool folder = record["folder"].text == "true";
    EXPECT_EQ(record["scan"].text, "1");
    // rfind with start position 0 only matches at the beginning, so this is a prefix test.
    EXPECT_EQ(record["path"].text.rfind("/", 0), 0u) << record["path"].text;
    EXPECT_EQ(record["path"].text.substr(record["path"].text.size() - record["name"].text.size()), record["name"].text);
    EXPECT_EQ(record["category"].type == Type::Null, folder) << record["name"].text;
    if (!folder) {
      EXPECT_TRUE(categories.count(record["category"].text)) << record["category"].text;
    }
    EXPECT_TRUE(engines.count(record["engine"].text)) << record["engine"].text;
    for (const char* time : {"created", "modified", "accessed"}) {
      if (record[time].type == Type::String) {
        EXPECT_TRUE(std::regex_match(record[time].text, kIsoTime)) << record[time].text;
      }
    }
  }

  // Asking for type "jpeg" must list only records of the normalised type "jpg".
  const auto listed = RunSelvane({"list", "--scan", "1", "--type", "jpeg", "--json"}, env);
  for (auto record : CheckSchema(listed.out, kRecordSchema)) EXPECT_EQ(record["type"].text, "jpg");

  const auto scans = RunSelvane({"scans", "--json"}, env);
  ASSERT_EQ(scans.exitCode, 0);
  // Besides the scan's identity, mode, state and progress, each scan object reports the
  // unreadable-range summary as three numbers: how many ranges, the first unreadable sector, and
  // the bytes they hold.
  auto scanObjects = CheckSchema(scans.out, {{"scan", {Type::Number}},
                                             {"source", {Type::String}},
                                             {"kind", {Type::String}},
                                             {"partition", {Type::Number}},
                                             {"mode", {Type::String}},
                                             {"started", {Type::String}},
                                             {"state", {Type::String}},
                                             {"files", {Type::Number}},
                                             {"percent", {Type::Number}},
                                             {"folders", {Type::Number}},
                                             {"folder", {Type::String}},
                                             {"unreadable_ranges", {Type::Number}},
                                             {"first_unreadable_sector", {Type::Number}},
                                             {"unreadable_bytes", {Type::Number}}});
  ASSERT_EQ(scanObjects.size(), 1u);
  EXPECT_EQ(scanObjects[0]["source"].text, image);
  EXPECT_EQ(scanObjects[0]["kind"].text, "image");
  EXPECT_EQ(scanObjects[0]["mode"].text, "deep");
  EXPECT_EQ(scanObjects[0]["state"].text, "finished");
  EXPECT_TRUE(std::regex_match(scanObjects[0]["started"].text, kIsoTime));

  // identify also accepts a file it cannot recognise: the 700-byte text file must still yield a
  // record, with a null kind.
  const std::string text = dir / "notes.txt";
  test::WriteFile(text, std::vector<uint8_t>(700, 'x'));
  const auto identified = RunSelvane({"identify", image, text, "--json"}, env);
  auto files = CheckSchema(identified.out, {{"file", {Type::String}},
                                            {"size", {Type::Number}},
                                            {"kind", {Type::String, Type::Null}},
                                            {"extension", {Type::String, Type::Null}},
                                            {"length", {Type::Number, Type::Null}}});
  // Records come in argument order, so index 1 is the text file.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1]["kind"].type, Type::Null);
  EXPECT_EQ(files[1]["size"].text, "700");
}

// Recovers the demo image and runs identify on some recovered files. A recognised file exits 0 and
// must report a carved length covering the whole file. The unrecognised one exits 1 and reports
// only its size.
TEST(Identify, NamesTheKindAndTheLengthCarvingWouldGive) {
  const std::string image = test::DemoImage();
  if (image.empty()) GTEST_SKIP() << "samples/demo.img.xz is missing";
  test::TempDir dir;
  const auto recovered = RunSelvane({"recover", image, "--to", dir / "out", "--quiet"}, Env(dir / "data"));
  ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
  // Lengths that are no multiple of the sector size are measured to the byte.
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"photo/Urlaub 02.jpg", ": JPEG picture, .jpg, "},
      {"photo/84035.png", ": PNG picture, .png, 60058 bytes carved (the whole file)"},
      {"document/Bewerbung.docx", ": Word document (Office Open XML), .docx, "},
      {"audio/84203.wav", ": WAVE audio, .wav, "},
      {"document/Einkaufsliste.txt", ": not recognised (612 bytes)"},
  };
  for (const Case& c : cases) {
    const auto result = RunSelvane({"identify", dir / ("out/" + std::string(c.file))});
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << c.file << ": " << result.out;
    if (std::string(c.expected).find("not recognised") == std::string::npos) {
      EXPECT_EQ(result.exitCode, 0) << c.file;
      EXPECT_NE(result.out.find("(the whole file)"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.exitCode, 1) << c.file;
    }
  }
}

// Each command must be listed in the overview, indented by two spaces. Its own --help must start
// with its usage line and mention an example and exit codes, and "help COMMAND" must print the
// same text.
TEST(Help, EveryCommandExplainsItselfWithAnExample) {
  const auto overview = RunSelvane({"--help"});
  ASSERT_EQ(overview.exitCode, 0);
  for (const char* command : {"demo", "disks", "probe", "scan", "scans", "list", "recover", "identify", "image"}) {
    EXPECT_NE(overview.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    const auto help = RunSelvane({command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("Usage: selvane ") + command, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Example"), std::string::npos) << command;
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos) << command;
    EXPECT_EQ(RunSelvane({"help", command}).out, help.out);
  }
  // The overview must also mention both scan modes, resuming, exit code 130 for a cancelled run,
  // and the man page.
  for (const char* words : {"fast", "deep", "resume", "130 cancelled", "man selvane"})
    EXPECT_NE(overview.out.find(words), std::string::npos) << words;
}

// The page must exist under the installed prefix even when man is missing; only the rendering
// checks are skipped then.
TEST(Help, TheManPageIsInstalledAndExplainsModesFiltersFieldsAndExitCodes) {
  const std::string page = std::string(SELVANE_TEST_PREFIX) + "/share/man/man1/selvane.1";
  ASSERT_TRUE(fs::is_regular_file(page)) << page;
  if (test::RunShell("command -v man >/dev/null").exitCode != 0) GTEST_SKIP() << "man is not installed";
  const auto rendered = test::RunShell("MANWIDTH=100 man -l " + test::ShellQuote(page) + " 2>&1");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.out;
  for (const char* words : {"SCAN MODES", "EXIT STATUS", "FILTERS", "--keep-paths", "--preserve-times",
                            "--partition", "--min-size", "resumable", "JSON"})
    EXPECT_NE(rendered.out.find(words), std::string::npos) << words;
  // Every field of a record is named.
  for (const auto& [field, types] : kRecordSchema)
    EXPECT_TRUE(std::regex_search(rendered.out, std::regex("\\b" + field + "\\b"))) << field;
  // With -ww groff reports every warning and -z discards the output, so anything printed is a
  // complaint about the page.
  if (test::RunShell("command -v groff >/dev/null").exitCode == 0) {
    const auto warnings = test::RunShell("groff -man -Tutf8 -ww -z " + test::ShellQuote(page) + " 2>&1");
    EXPECT_EQ(warnings.out, "");
  }
}

// Starts the program with stderr on a pipe; returns its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dataDir, const std::string& outPath, int& errFd) {
  // The pipe carries the child's stderr back to the parent, which reads progress lines from it
  // while the child runs. If pipe fails, -1 is returned; a failed fork's -1 also comes back as the
  // pid.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const std::string program = test::SelvanePath();
  const pid_t child = ::fork();
  // The child sets the environment before exec so the program inherits it. It points stderr at the
  // pipe, stdout at the output file and stdin at /dev/null, closes the unused read end, and exits
  // with 127 if exec fails.
  if (child == 0) {
    ::setenv("SELVANE_DATA_DIR", dataDir.c_str(), 1);
    ::setenv("SELVANE_PROGRESS_SECONDS", "0", 1);
    ::dup2(pipeFds[1], STDERR_FILENO);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(pipeFds[0]);
    // execv takes a null-terminated array of non-const pointers. The strings stay valid because
    // exec either replaces the process or _exit follows at once.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  errFd = pipeFds[0];
  return child;
}

// The found files as path, size, engine and state, without the numbers of scan and record.
std::multiset<std::string> Files(const std::string& out) {
  // A multiset keeps duplicates, so two files with the same path, size, engine and intactness
  // count twice. Lines that don't parse are ignored.
  std::multiset<std::string> files;
  for (const std::string& line : test::Lines(out)) {
    auto f = test::ParseJsonObject(line);
    if (!f) continue;
    files.insert((*f)["path"].text + " " + (*f)["size"].text + " " + (*f)["engine"].text + " " + (*f)["intact"].text);
  }
  return files;
}

// A stopped and resumed deep scan must find exactly what an uninterrupted scan finds, in a single
// finished scan.
TEST(CtrlC, AStoppedDeepScanResumedEndsWithTheFilesOfAScanThatRanThrough) {
  const std::string demo = test::DemoImage();
  const std::string carving = test::Fixture("carving.img");
  if (demo.empty() || carving.empty()) GTEST_SKIP() << "the demo image or carving.img is missing";
  // A large, mostly empty disk: the demo disk at its start, the carving samples near its end.
  test::TempDir dir;
  const std::string image = dir / "large.img";
  constexpr uint64_t kSize = uint64_t{192} << 20;
  {
    // The demo disk goes at offset 0 and the carving samples 4 MiB before the end. Writing the
    // very last byte fixes the size at 192 MiB and leaves the gap as zeros.
    std::ofstream out(image, std::ios::binary);
    const auto head = test::ReadFile(demo);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const auto tail = test::ReadFile(carving);
    out.seekp(static_cast<std::streamoff>(kSize - (4 << 20)));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    out.seekp(static_cast<std::streamoff>(kSize - 1));
    out.put('\0');
  }
  // A reference scan in its own data directory gives the expected files.
  const auto through = RunSelvane({"scan", image, "--json", "--quiet"}, Env(dir / "through"));
  ASSERT_EQ(through.exitCode, 0) << through.err;

  int errFd = -1;
  // The scan to be interrupted runs in a separate data directory, so its scan list starts empty.
  const pid_t child = Spawn({"scan", image, "--json"}, dir / "stopped", dir / "stopped.out", errFd);
  ASSERT_GT(child, 0);
  // Ctrl-C once the walk is past the demo disk (its first third).
  std::string progress;
  bool signalled = false;
  char buffer[4096];
  // Reads stderr until the child closes it, and checks only the latest line for the percentage
  // after each chunk. SIGINT is sent once, between 40% and 90%, so the walk is past the demo disk
  // but not yet finished.
  for (ssize_t n; (n = ::read(errFd, buffer, sizeof buffer)) > 0;) {
    progress.append(buffer, static_cast<size_t>(n));
    std::smatch match;
    // Starting the search at size-2 skips a trailing newline, so the line just completed is taken.
    // With no earlier newline, npos + 1 wraps to 0 and the whole text is used.
    const std::string last = progress.substr(progress.rfind('\n', progress.size() - 2) + 1);
    if (!signalled && std::regex_search(last, match, std::regex(R"(Deep scan (\d+)%)")) && std::stoi(match[1]) >= 40 &&
        std::stoi(match[1]) < 90) {
      ::kill(child, SIGINT);
      signalled = true;
    }
  }
  ::close(errFd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << progress;
  // If the scan ends before the signal, or exits 0 anyway, there is nothing to resume, so the test
  // skips instead of failing.
  if (!signalled || WEXITSTATUS(status) == 0) GTEST_SKIP() << "the scan ended before it could be stopped";
  // A cancelled run exits with 130, hints at --resume, and leaves its scan marked stopped with
  // fewer files than the full run.
  EXPECT_EQ(WEXITSTATUS(status), 130) << progress;
  EXPECT_NE(progress.find("--resume"), std::string::npos) << progress;
  const auto stopped = RunSelvane({"scans"}, Env(dir / "stopped"));
  EXPECT_NE(stopped.out.find("stopped"), std::string::npos) << stopped.out;
  const auto stoppedOut = test::ReadFile(dir / "stopped.out");
  const auto before = Files(std::string(stoppedOut.begin(), stoppedOut.end()));
  EXPECT_LT(before.size(), Files(through.out).size());

  // Resuming in the same data directory must end with the files of the uninterrupted scan,
  // duplicates included, and leave a single finished scan whose listing matches too.
  const auto resumed = RunSelvane({"scan", image, "--resume", "--json"}, Env(dir / "stopped"));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("Resuming the deep scan"), std::string::npos) << resumed.err;
  EXPECT_EQ(Files(resumed.out), Files(through.out));
  // Still one scan, now finished, and listing it gives the same.
  const auto scans = RunSelvane({"scans", "--json"}, Env(dir / "stopped"));
  EXPECT_EQ(test::Lines(scans.out).size(), 1u) << scans.out;
  EXPECT_NE(scans.out.find("\"state\":\"finished\""), std::string::npos) << scans.out;
  EXPECT_EQ(Files(RunSelvane({"list", "--scan", "1", "--json"}, Env(dir / "stopped")).out), Files(through.out));
}

}  // namespace
}  // namespace selvane

namespace selvane {
namespace {

// A FAT volume whose deleted files carry hostile long names: terminal escape
// sequences, a line feed, a climb out of the destination, and no extension.
std::string HostileNamesImage(const std::string& path) {
  test::FatImageLayout layout;
  layout.sectorsPerCluster = 2;
  layout.totalSectors = 16384;  // FAT16
  test::FatImageBuilder b(layout);
  std::vector<test::FatEntryBytes> entries;
  // Each file gets its own cluster from 10 on, holding 100 pattern bytes. Its short name ends in
  // the cluster's last digit, so the three names differ.
  uint32_t cluster = 10;
  for (const std::u16string& name : {std::u16string(u"red\x1B[31m\r\nline\a.txt"), std::u16string(u"../../x.txt"),
                                     std::u16string(u"README")}) {
    for (auto& e : test::LongNameEntries(name, true)) entries.push_back(e);
    b.Write(cluster, 0, test::PatternBytes(100, cluster));
    entries.push_back(test::ShortEntry("HOSTIL~" + std::to_string(cluster % 10) + "TXT", 0x20, cluster, 100, true));
    ++cluster;
  }
  b.WriteEntries(0, 0, entries);
  b.Save(path);
  return path;
}

TEST(TextOutput, NamesFromDiskCannotDriveTheTerminalAndWriteErrorsAreReported) {
  test::TempDir dir;
  const std::string env = Env(dir / "data");
  const std::string image = HostileNamesImage(dir / "hostile.img");
  ASSERT_EQ(RunSelvane({"scan", image, "--mode", "fast", "--quiet"}, env).exitCode, 0);

  const auto listed = RunSelvane({"list", "--scan", "1"}, env);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // None of ESC, CR or BEL may reach the terminal; each must appear as a visible escape such as
  // \e, \r, \n or \a instead.
  for (char control : {'\x1B', '\r', '\a'}) EXPECT_EQ(listed.out.find(control), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("red\\e[31m\\r\\nline\\a.txt"), std::string::npos) << listed.out;
  // Because the line feed in the name is escaped too, three files plus the count line give four
  // lines.
  EXPECT_EQ(test::Lines(listed.out).size(), 4u) << "one line a file, and the count:\n" << listed.out;

  // The type JSON calls "unknow" selects the file without an extension.
  const auto unknown = RunSelvane({"list", "--scan", "1", "--type", "unknow", "--json"}, env);
  ASSERT_EQ(test::Lines(unknown.out).size(), 1u) << unknown.out << unknown.err;
  EXPECT_NE(unknown.out.find("\"README\""), std::string::npos) << unknown.out;

  // A recovered name is never hidden and never climbs.
  const auto recovered = RunSelvane({"recover", "--scan", "1", "--to", dir / "out", "--quiet"}, env);
  EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
  // The "../../x.txt" file must land inside the destination's document folder as "_.._x.txt".
  EXPECT_TRUE(fs::exists(dir / "out/document/_.._x.txt")) << recovered.out;
  // A destination that is a file is named as such.
  const auto onFile = RunSelvane({"recover", "--scan", "1", "--to", image}, env);
  // An existing file given as the destination gives exit code 4 and a message naming the file.
  EXPECT_EQ(onFile.exitCode, 4);
  EXPECT_NE(onFile.err.find("File exists: " + image + " is a file"), std::string::npos) << onFile.err;

  // Output that cannot be written fails the command.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "--scan", "1", "--json"}, std::vector<std::string>{"scans"}}) {
    std::string command = env + " " + test::ShellQuote(test::SelvanePath());
    for (const std::string& arg : args) command += " " + test::ShellQuote(arg);
    // The redirections apply left to right: stderr goes to the captured output first, then stdout
    // to /dev/full, where every write fails. The program's error message is therefore still seen.
    const auto full = test::RunShell(command + " 2>&1 >/dev/full");
    EXPECT_NE(full.exitCode, 0) << args[0];
    EXPECT_NE(full.out.find("cannot write the output"), std::string::npos) << full.out;
  }
}

// Each scan keeps a .scan descriptor in its folder under ScanLog in the data directory. After it
// is overwritten with 300 pattern bytes, "scans" must say it is damaged and "list" must fail with
// exit code 5, naming the file.
TEST(Scans, ADamagedDescriptorSaysSo) {
  test::TempDir dir;
  const std::string env = Env(dir / "data");
  const std::string image = HostileNamesImage(dir / "hostile.img");
  ASSERT_EQ(RunSelvane({"scan", image, "--mode", "fast", "--quiet"}, env).exitCode, 0);
  std::string folder;
  // The loop keeps the last directory it sees, which is enough after a single scan.
  for (const auto& entry : fs::directory_iterator(dir / "data/ScanLog"))
    if (entry.is_directory()) folder = entry.path();
  ASSERT_FALSE(folder.empty());
  test::WriteFile(folder + "/.scan", test::PatternBytes(300, 7));
  const auto scans = RunSelvane({"scans"}, env);
  EXPECT_NE(scans.out.find("descriptor is damaged"), std::string::npos) << scans.out;
  const auto listed = RunSelvane({"list", "--scan", "1"}, env);
  EXPECT_EQ(listed.exitCode, 5) << listed.err;
  EXPECT_NE(listed.err.find(folder + "/.scan is damaged"), std::string::npos) << listed.err;
}

// Takes the SYNOPSIS section of the raw roff source, turns its "\-" into "-", and cuts it per
// command from each ".B selvane NAME" to the next ".br". The += joins several heads of the same
// command.
TEST(Help, TheManPageSynopsisListsEveryOptionOfEachCommand) {
  std::ifstream in(std::string(SELVANE_TEST_PREFIX) + "/share/man/man1/selvane.1");
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string page = buffer.str();
  const size_t start = page.find(".SH SYNOPSIS"), end = page.find(".SH DESCRIPTION");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
  std::string synopsis = std::regex_replace(page.substr(start, end - start), std::regex(R"(\\-)"), "-");
  // Each command's part: from ".B selvane COMMAND" to the next ".br".
  std::map<std::string, std::string> parts;
  const std::regex head(R"(\.B selvane ([a-z]+))");
  for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), head); it != std::sregex_iterator(); ++it) {
    const size_t from = static_cast<size_t>(it->position());
    // If no ".br" follows, find returns npos and substr takes the rest of the synopsis.
    parts[(*it)[1]] += synopsis.substr(from, synopsis.find(".br", from) - from);
  }
  const std::regex option(R"(--[a-z][a-z-]*)");
  for (const char* command : {"demo", "disks", "probe", "scan", "scans", "list", "recover", "identify", "image"}) {
    const std::string help = RunSelvane({command, "--help"}).out;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
      const std::string name = it->str();
      if (name == "--help") continue;
      // Options of other commands that a help text mentions in passing.
      if (help.find("  " + name) == std::string::npos && help.find("[" + name) == std::string::npos) continue;
      // For a command missing from the synopsis, parts[command] creates an empty part, so every
      // option that command lists fails here.
      EXPECT_NE(parts[command].find(name), std::string::npos) << command << " " << name;
    }
  }
}

}  // namespace
}  // namespace selvane
