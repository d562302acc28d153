// The desktop program's other installed files: the desktop entry and the man
// page, judged by the tools made for them, and the sections of the user's
// guide that the program's menu opens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The source tree's root, taken from the SELVANE_SOURCE_DIR macro; the installed files are read
// from it rather than from the build tree.
const fs::path kSource = fs::path(SELVANE_SOURCE_DIR);

struct Command {
  int exitCode = -1;
  std::string output;
};

Command RunCommand(const std::string& command) {
  Command result;
  // stderr is merged into the captured output, so a tool's warnings and errors land in output.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  // exitCode stays -1 when popen fails or the process did not exit normally, for example when it
  // was killed by a signal.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program counts as present when the shell's 'command -v' finds it; its output is discarded.
bool Have(const std::string& program) { return RunCommand("command -v " + program + " >/dev/null").exitCode == 0; }

TEST(DesktopFiles, TheDesktopEntryValidates) {
  if (!Have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  const auto result = RunCommand("desktop-file-validate '" + (kSource / "skin" / "selvane.desktop").string() + "'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Any 'error:' line in the output also fails the test, in addition to a nonzero exit code.
  EXPECT_EQ(result.output.find("error:"), std::string::npos) << result.output;
}

TEST(DesktopFiles, TheManPageRendersWithoutWarnings) {
  if (!Have("groff")) GTEST_SKIP() << "groff is not installed";
  const std::string page = (kSource / "doc" / "selvane-gui.1").string();
  // -ww turns on all warnings and -z discards the rendered page, so any output left is a warning.
  const auto warnings = RunCommand("groff -man -Tutf8 -ww -z '" + page + "'");
  EXPECT_EQ(warnings.exitCode, 0);
  EXPECT_TRUE(warnings.output.empty()) << warnings.output;
}

TEST(DesktopFiles, TheGuideHasTheSectionsTheMenuOpensAndNoDeadLinks) {
  std::ifstream in(kSource / "doc" / "guide" / "index.html");
  ASSERT_TRUE(in);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string page = buffer.str();
  std::set<std::string> ids;
  // Collects the value of every id attribute on the page; these are the targets that links may
  // name.
  static const std::regex id(R"re(id="([^"]+)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1]);
  // The guide's sections; the assist menu opens it at "faq" and at "reporting".
  for (const char* section : {"getting-started", "scan-modes", "recovering", "images", "faq", "reporting"})
    EXPECT_TRUE(ids.count(section)) << section;
  // Only in-page links of the form href="#..." are checked; every one must name a collected id.
  static const std::regex link(R"re(href="#([^"]+)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE(ids.count((*it)[1])) << "link to a missing section #" << (*it)[1];
}

}  // namespace
