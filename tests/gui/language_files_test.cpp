// The shipped language files and the installed defaults, checked against each
// other: every file reads cleanly by the catalogue's rules (a line is split at
// its first "=", nothing is trimmed, the first of two equal keys wins), has
// the sections and keys of English, no empty text, and the printf conversions
// of English in the same order, so a window formats every language alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSkin = fs::path(SELVANE_SOURCE_DIR) / "skin";
const fs::path kLanguages = kSkin / "Languages";

// An INI file as the catalogue reads it, in file order, plus every line that
// a shipped file should not have: such a line reads, but not as its author meant.
struct IniFile {
  std::vector<std::string> sectionOrder;
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::vector<std::string> problems;
};

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

IniFile ReadIni(const fs::path& path) {
  IniFile ini;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ini.problems.push_back("cannot be read");
    return ini;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  if (!IsValidUtf8(text)) ini.problems.push_back("is not valid UTF-8");
  if (text.find('\r') != std::string::npos) ini.problems.push_back("has a carriage return (values keep it)");
  if (text.find('\0') != std::string::npos) ini.problems.push_back("has a NUL byte");
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) ini.problems.push_back("starts with a byte order mark");

  std::istringstream lines(text);
  std::string line;
  std::string section;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty()) continue;
    // The catalogue reads at most 1023 characters of a line and drops the rest.
    const auto characters = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (characters > 1023) ini.problems.push_back(where + "longer than the 1023 characters the catalogue reads");
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      if (ini.sections.count(section)) ini.problems.push_back(where + "section [" + section + "] again");
      else ini.sectionOrder.push_back(section);
      ini.sections[section];
      continue;
    }
    if (section.empty()) {
      ini.problems.push_back(where + "text before the first section");
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      ini.problems.push_back(where + "no \"=\" (the whole line would be key and value)");
      continue;
    }
    const std::string key = line.substr(0, equals);
    if (key.empty() || key.front() == ' ' || key.back() == ' ')
      ini.problems.push_back(where + "key \"" + key + "\" is empty or has blanks around it");
    if (!ini.sections[section].emplace(key, line.substr(equals + 1)).second)
      ini.problems.push_back(where + "duplicate key " + key + " (its second value is never seen)");
  }
  return ini;
}

// The printf conversions of a text in order ("%s", "%d", "%I64u" ...); "%%" is a
// literal percent sign and a lone "%" (as in "0%") converts nothing.
std::vector<std::string> Conversions(const std::string& text) {
  static const std::regex conversion(R"(%(%|[-+ #0]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|I64|j|z|t|L)?[diouxXcCsSfFeEgGp]))");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it)
    if (it->str() != "%%") found.push_back(it->str());
  return found;
}

std::vector<fs::path> LanguageFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kLanguages))
    if (entry.path().extension() == ".ini") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : " ") + item;
  return joined;
}

bool StartsWithBlank(const std::string& text) { return !text.empty() && (text.front() == ' ' || text.front() == '\t'); }
bool EndsWithBlank(const std::string& text) { return !text.empty() && (text.back() == ' ' || text.back() == '\t'); }

TEST(LanguageFiles, EveryFileReadsCleanlyAndHasNoEmptyText) {
  const auto files = LanguageFiles();
  ASSERT_FALSE(files.empty()) << "no language files in " << kLanguages;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const IniFile ini = ReadIni(file);
    for (const auto& problem : ini.problems) ADD_FAILURE() << problem;
    EXPECT_FALSE(ini.sections.empty());
    for (const auto& [section, keys] : ini.sections) {
      EXPECT_FALSE(keys.empty()) << "[" << section << "] is empty";
      for (const auto& [key, value] : keys) EXPECT_FALSE(value.empty()) << section << "/" << key << " is empty";
    }
  }
}

TEST(LanguageFiles, EveryLanguageHasTheKeysBlanksAndConversionsOfEnglish) {
  const IniFile english = ReadIni(kLanguages / "English.ini");
  ASSERT_TRUE(english.problems.empty()) << Join(english.problems);
  ASSERT_TRUE(english.sections.count("Messages"));
  for (const auto& file : LanguageFiles()) {
    if (file.filename() == "English.ini") continue;
    SCOPED_TRACE(file.filename().string());
    const IniFile other = ReadIni(file);
    EXPECT_EQ(other.sectionOrder, english.sectionOrder);
    for (const auto& [section, keys] : english.sections) {
      const auto found = other.sections.find(section);
      if (found == other.sections.end()) continue;  // reported by the section order
      for (const auto& [key, englishText] : keys) {
        const auto text = found->second.find(key);
        if (text == found->second.end()) {
          ADD_FAILURE() << section << "/" << key << " is missing";
          continue;
        }
        const std::string name = section + "/" + key;
        EXPECT_EQ(Conversions(text->second), Conversions(englishText)) << name << ": " << text->second;
        // Values are not trimmed, so a blank at either end is part of the text
        // (one that is followed directly by a value needs its trailing blank).
        EXPECT_EQ(StartsWithBlank(text->second), StartsWithBlank(englishText)) << name;
        EXPECT_EQ(EndsWithBlank(text->second), EndsWithBlank(englishText)) << name;
      }
      for (const auto& [key, text] : found->second)
        EXPECT_TRUE(keys.count(key)) << section << "/" << key << " is not in English.ini";
    }
  }
}

TEST(LanguageFiles, MessagesTakeTheArgumentsTheirWindowsPass) {
  // The keys shown with values, with the conversions their windows give them;
  // every other message is shown as it stands and must convert nothing.
  const std::map<std::string, std::vector<std::string>> formats = {
      {"MSG0701", {"%c"}},  // the volume's drive letter
      {"MSG0702", {"%d"}},  // the volume's number where it has no letter
      {"MSG0224", {"%d"}},  // the count of unreadable sectors written as zeros
      {"MSG0802", {"%s"}},  // the count of found files, as marked-up text
      {"MSG0804", {"%s", "%d"}},  // the size checked, the number of files checked
      {"MSG1102", {"%d", "%d", "%d", "%d"}},  // done, total, recovered, failed
      {"MSG1201", {"%c"}},
      {"MSG1202", {"%c"}},
      {"MSG1203", {"%s"}},  // the image file's name
      // The device node of a drive the user may not read (and the system's reason).
      {"MSG0520", {"%s"}},
      {"MSG0521", {"%s"}},
      {"MSG0522", {"%s"}},
      {"MSG0523", {"%s", "%s"}},
      {"MSG0524", {"%s"}},
      {"MSG0525", {"%s"}},
      {"MSG0527", {"%s"}},
      {"MSG0528", {"%s", "%s"}},  // the image file, the system's reason
      {"MSG0531", {"%s", "%s"}},  // a source not scanned to the end, the system's reason
      {"MSG0532", {"%s", "%d"}},  // a source with unreadable areas, their count
  };
  for (const auto& file : LanguageFiles()) {
    SCOPED_TRACE(file.filename().string());
    const IniFile ini = ReadIni(file);
    const auto messages = ini.sections.find("Messages");
    ASSERT_NE(messages, ini.sections.end());
    for (const auto& [key, text] : messages->second) {
      const auto expected = formats.find(key);
      EXPECT_EQ(Conversions(text), expected == formats.end() ? std::vector<std::string>{} : expected->second)
          << key << ": " << text;
    }
  }
}

TEST(LanguageFiles, MessageKeysFollowTheirNumbering) {
  // Every message key the windows show: the ranges of the catalogue, with the
  // two numbers that are not used (MSG0215 and MSG0806).
  std::set<std::string> expected;
  const std::vector<std::pair<int, int>> ranges = {{101, 104}, {201, 214}, {216, 225}, {301, 306},
                                                   {401, 405}, {501, 505}, {520, 532}, {601, 602}, {701, 709},
                                                   {801, 805}, {807, 812}, {901, 905}, {1101, 1103},
                                                   {1201, 1207}, {1209, 1209}};
  for (const auto& [first, last] : ranges)
    for (int number = first; number <= last; ++number) {
      char key[16];
      std::snprintf(key, sizeof key, "MSG%04d", number);
      expected.insert(key);
    }
  const IniFile english = ReadIni(kLanguages / "English.ini");
  std::set<std::string> present;
  for (const auto& [key, text] : english.sections.at("Messages")) present.insert(key);
  EXPECT_EQ(present, expected);
}

TEST(InstalledDefaults, ConfigNamesAShippedDefaultAndListsEveryLanguage) {
  const IniFile config = ReadIni(kSkin / "config.ini");
  ASSERT_TRUE(config.problems.empty()) << Join(config.problems);
  ASSERT_TRUE(config.sections.count("DefaultLanguage"));
  const auto& defaults = config.sections.at("DefaultLanguage");
  ASSERT_TRUE(defaults.count("Default"));
  EXPECT_EQ(defaults.at("Default"), "English");

  std::set<std::string> shipped;
  for (const auto& file : LanguageFiles()) shipped.insert(file.stem().string());
  std::set<std::string> listed;
  for (const auto& [name, title] : config.sections.at("Languages")) {
    listed.insert(name);
    EXPECT_FALSE(title.empty()) << name;
  }
  EXPECT_EQ(listed, shipped);
}

}  // namespace
