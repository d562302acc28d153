/*
 * Checks the layer every recovered file is written through. SanitizeName turns any stored name
 * into one path component, and JoinBelow attaches it below a destination. CreateOutputFile and
 * CreateFolders refuse links, special files and dot components, and IsBelow resolves links before
 * it compares. The destination-rule tests build on these: category folders by extension, separator
 * counts, and RecoveryPathOf, which combines category, sanitised folders and name and can ask
 * MakeUniquePath for a free one. Each test makes its own TempDir, so files created by one case
 * stay visible to later cases in the same test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/output_files.h"
#include "platform/text.h"
#include "recovery/destination_rules.h"
#include "support/test_support.h"

namespace selvane {
namespace {

namespace fs = std::filesystem;

// Text counts as valid UTF-8 only when converting it to UTF-16 and back gives the same bytes.
bool IsValidUtf8(const std::string& text) { return Utf16ToUtf8(Utf8ToUtf16(text)) == text; }

TEST(SanitizeName, HostileNamesStayOneRecognisableComponent) {
  // 300 bytes, above the 255-byte component limit that every result is checked against below.
  std::string longStem(300, 'n');
  // Built from two-byte characters, so a cut at 255 bytes would land inside one; the check after
  // the loop expects 254.
  std::string longUmlauts;
  for (int i = 0; i < 150; ++i) longUmlauts += "\xC3\xA4";  // 300 bytes
  struct Case {
    std::string name;
    std::string expected;  // empty: only the general properties are checked
  };
  // The expected results show the rules. Separators and control or reserved characters become '_',
  // and each invalid UTF-8 byte becomes its own '_'. Leading dots are dropped and an empty result
  // becomes '_'; for example "../../etc/passwd" loses its first two dots and its slashes to give
  // "_.._etc_passwd". A long stem is cut to 251 bytes so that ".jpg" still fits in 255.
  const Case cases[] = {
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"tab\there\n.txt", "tab_here_.txt"},
      {"con:tent?<x>|\"*\\.txt", "con_tent__x_____.txt"},
      {"\xFF\xFEphoto.jpg", "__photo.jpg"},
      {"\xC3(bad.jpg", "_(bad.jpg"},
      {"\xED\xA0\x80surrogate", "___surrogate"},
      {"Grüße 2019.jpg", "Grüße 2019.jpg"},
      {"...", "_"},
      {".hidden", "hidden"},
      {longStem + ".jpg", std::string(251, 'n') + ".jpg"},
      {longUmlauts, ""},
      {longStem + "." + std::string(40, 'e'), ""},
  };
  test::TempDir dir;
  // The raw name, not the sanitised one, goes to JoinBelow, so JoinBelow must sanitise on its own.
  for (const Case& c : cases) {
    std::string safe = SanitizeName(c.name);
    if (!c.expected.empty()) {
      EXPECT_EQ(safe, c.expected) << c.name;
    }
    EXPECT_FALSE(safe.empty());
    EXPECT_LE(safe.size(), 255u) << c.name;
    EXPECT_NE(safe, ".");
    EXPECT_NE(safe, "..");
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_EQ(safe.find('\0'), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(safe)) << c.name;

    // The joined path must sit directly in the temporary folder and be creatable there. Several
    // cases sanitise to the same name, so opening an existing regular file must also succeed.
    std::string joined = JoinBelow(dir.path().string(), c.name);
    EXPECT_EQ(fs::path(joined).parent_path(), dir.path()) << c.name;
    FileHandle file;
    EXPECT_EQ(CreateOutputFile(joined, file), kSuccess) << c.name;
    EXPECT_TRUE(IsBelow(joined, dir.path().string()));
  }
  // 150 two-byte characters: 255 bytes would split the last one, so the result stops at 254.
  EXPECT_EQ(SanitizeName(longUmlauts).size(), 254u) << "cut between two characters";
  // A trailing separator on the folder, or the root itself, must not give a doubled '/'.
  EXPECT_EQ(JoinBelow("/out/", "a"), "/out/a");
  EXPECT_EQ(JoinBelow("/", "a"), "/a");
}

TEST(CreateOutputFile, WritesOnlyWhereItIsMeantTo) {
  test::TempDir dir;
  const std::string target = dir / "photo/2019/a.jpg";
  FileHandle file;
  ASSERT_EQ(CreateOutputFile(target, file), kSuccess) << "missing parents are made";
  ASSERT_EQ(WriteAll(file, "0123456789", 10), kSuccess);
  file.Close();
  ASSERT_EQ(CreateOutputFile(target, file), kSuccess);
  ASSERT_EQ(WriteAll(file, "abc", 3), kSuccess);
  file.Close();
  EXPECT_EQ(fs::file_size(target), 3u) << "an existing file is written from its start, no stale tail";

  // The link points at a file outside photo, and the refusal must leave its 4 bytes untouched.
  std::ofstream(dir / "secret") << "keep";
  fs::create_symlink(dir / "secret", dir / "photo/link.jpg");
  EXPECT_EQ(CreateOutputFile(dir / "photo/link.jpg", file), kAccessDenied) << "a link is never followed";
  EXPECT_EQ(fs::file_size(dir / "secret"), 4u);

  // Opening a FIFO for writing can wait for a reader, so it has to be refused as a non-regular
  // file.
  ASSERT_EQ(::mkfifo((dir / "photo/pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(CreateOutputFile(dir / "photo/pipe.jpg", file), kAccessDenied) << "only regular files, without blocking";
  EXPECT_EQ(CreateOutputFile("/dev/null", file), kAccessDenied);

  struct Case {
    std::string path;
    ResultCode expected;
  };
  // A '..' or '.' component, a trailing separator or an empty path is refused as a parameter. The
  // last case only fails when a folder has to be made where a regular file stands.
  const Case refused[] = {
      {dir / "photo/../escape.jpg", kInvalidParameter},
      {dir / "photo/./a.jpg", kInvalidParameter},
      {dir / "photo/", kInvalidParameter},
      {"", kInvalidParameter},
      {dir / "secret/inside.jpg", kAlreadyExists},  // a file stands where a folder must be
  };
  for (const Case& c : refused) EXPECT_EQ(CreateOutputFile(c.path, file), c.expected) << c.path;
  // The '..' case was refused, not resolved and written one level up.
  EXPECT_FALSE(fs::exists(dir / "escape.jpg"));
  EXPECT_EQ(CreateFolders(dir / "a/../b"), kInvalidParameter);
  // Empty components from a doubled or trailing '/' are accepted, unlike '.' and '..'.
  EXPECT_EQ(CreateFolders(dir / "x//y/z/"), kSuccess);
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
}

TEST(IsBelow, ComparesWholeComponentsAfterResolvingLinks) {
  test::TempDir dir;
  fs::create_directories(dir / "out/photo");
  fs::create_directories(dir / "outside");
  // A link inside out points outside it, so a purely textual prefix check would accept out/jump/x.
  fs::create_directory_symlink(dir / "outside", dir / "out/jump");
  struct Case {
    std::string path;
    bool below;
  };
  // out2 shares the text "out" but not a whole component. out counts as below itself, and a file
  // that does not exist yet still counts as below.
  const Case cases[] = {
      {dir / "out", true},           {dir / "out/photo/new.jpg", true}, {dir / "out/../outside", false},
      {dir / "outside/x", false},    {dir / "out/jump/x", false},       {dir / "out2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBelow(c.path, dir / "out"), c.below) << c.path;
}

TEST(DestinationRules, CategoryFoldersTestTheListsInOrder) {
  // Extensions are compared without regard to case, and only the text after the last dot counts. A
  // missing or unlisted extension, including near misses such as jp, og or z, falls to others.
  const std::pair<const char*, const char*> cases[] = {
      {"song.rm", "audio"},      {"readme", "others"},   {"movie.rmvb", "video"}, {"IMG_1.JPG", "photo"},
      {"report.DOCX", "document"}, {"backup.7z", "archive"}, {"a.xyz", "others"},   {"a.", "others"},
      {"x.jp", "others"},        {"clip.3gp", "video"},  {"t.txt", "document"},  {"main.c", "others"},
      {"util.h", "others"},      {"lib.a", "others"},    {"x.og", "others"},      {"x.z", "others"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(CategoryFolderOf(name), folder) << name;
}

TEST(DestinationRules, SeparatorsAndDestinationText) {
  // A trailing separator is not counted and the root alone counts zero, so "/mnt/out/" counts 2
  // like "/mnt/out".
  const std::pair<const char*, int32_t> cases[] = {
      {"", 0}, {"/", 0}, {"/mnt/out", 2}, {"/mnt/out/", 2}, {"/mnt/out/photo/a.jpg", 4},
  };
  for (const auto& [path, count] : cases) EXPECT_EQ(CountSeparators(path), count) << path;
  // A trailing '/' is dropped, so the root gives empty text and joining "/" plus a name still
  // gives one separator.
  EXPECT_EQ(DestinationText("/mnt/out/"), "/mnt/out");
  EXPECT_EQ(DestinationText("/"), "") << "paths below the root still begin with /";
}

TEST(DestinationRules, UniquePathsAndRecoveryPaths) {
  test::TempDir dir;
  const std::string destination = dir.path().string();
  ScanLogRecord record;
  record.SetName("IMG_1.JPG");
  // The category folder photo comes from the JPG extension, and the name goes below it unchanged.
  std::string first = RecoveryPathOf(destination, record);
  EXPECT_EQ(first, destination + "/photo/IMG_1.JPG");
  FileHandle file;
  ASSERT_EQ(CreateOutputFile(first, file), kSuccess);
  EXPECT_EQ(RecoveryPathOf(destination, record), first) << "a file finds its free name when it is complete";
  record.IsFolder = 1;
  EXPECT_EQ(RecoveryPathOf(destination, record), destination + "/photo/IMG_1(1).JPG") << "a folder needs one now";
  record.IsFolder = 0;
  // IncompletePath puts ".incomplete" before the extension. With no extension in the file name, a
  // dot in a folder name is ignored and the tag goes at the end.
  EXPECT_EQ(IncompletePath(first), destination + "/photo/IMG_1.incomplete.JPG");
  EXPECT_EQ(IncompletePath(dir / "a.b/readme"), dir / "a.b/readme.incomplete");
  const std::string longName = dir / (std::string(250, 'n') + ".jpg");
  // 250+4 bytes would grow by 11 to 265, so the stem is cut to 240: 240 + 15 = 255, within the
  // component limit.
  EXPECT_EQ(IncompletePath(longName), dir / (std::string(240, 'n') + ".incomplete.jpg")) << "still a valid name";

  fs::create_directories(dir / "a.b");
  std::ofstream(dir / "a.b/readme") << "x";
  EXPECT_EQ(MakeUniquePath(dir / "a.b/readme"), dir / "a.b/readme(1)") << "a dot in a folder is no extension";
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
  // A dangling link still takes up the name, so existence is judged without following the link.
  EXPECT_EQ(MakeUniquePath(dir / "dangling.txt"), dir / "dangling(1).txt");
  std::ofstream(dir / ".profile") << "x";
  // A name that starts with a dot is treated as all extension, so the counter goes in front of it.
  EXPECT_EQ(MakeUniquePath(dir / ".profile"), dir / "(1).profile");

  record.SetName("../../escape.jpg");
  std::string hostile = RecoveryPathOf(destination, record);
  // The hostile name is sanitised as SanitizeName does and stays under photo.
  EXPECT_EQ(hostile, destination + "/photo/_.._escape.jpg");

  // The original folders kept below the category folder: each made safe, none followed.
  record.SetName("IMG_2.JPG");
  // Each kept folder component is sanitised on its own: '..' and '.' become '_', empty components
  // from '//' are dropped, and an empty folder string adds nothing.
  const struct {
    const char* folders;
    const char* path;
  } kept[] = {
      {"DCIM/100CANON/", "/photo/DCIM/100CANON/IMG_2.JPG"},
      {"", "/photo/IMG_2.JPG"},
      {"../../etc/", "/photo/_/_/etc/IMG_2.JPG"},
      {"a//./b/", "/photo/a/_/b/IMG_2.JPG"},
  };
  for (const auto& c : kept) {
    const std::string path = RecoveryPathOf(destination, record, c.folders);
    EXPECT_EQ(path.substr(destination.size()), c.path) << c.folders;
  }
}

}  // namespace
}  // namespace selvane
