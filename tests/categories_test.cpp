/*
 * Checks the results layer's pure helpers against fixed tables: which extensions each category
 * list accepts, how record names group under normalised types, how the selected-type options
 * register keys and build filters, how wildcard patterns become search filters, which icon a type
 * gets, and how file times, durations, sizes, paths and extensions are formatted. Each test builds
 * its own inputs and shares no state with the others. The one exception is the TZ variable, which
 * the file-time test sets and then restores around its single local-time check.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text.h"
#include "results/categories.h"
#include "results/file_names.h"
#include "results/file_time.h"
#include "results/formatting.h"
#include "results/selected_types.h"
#include "results/type_names.h"

namespace selvane {
namespace {

// Builds a default record with only its name set; the grouping test below varies nothing else.
ScanLogRecord Named(const char* name) {
  ScanLogRecord r;
  r.SetName(name);
  return r;
}

TEST(Categories, KnownExtensionsJoinTheFiveListsInTheirOrder) {
  // KnownExtensions must be exactly the picture, audio, document, video and archive lists joined
  // by single '|' characters in that order, with nothing before or after.
  std::string known(KnownExtensions());
  EXPECT_EQ(known, std::string(kPictureList) + "|" + std::string(kAudioList) + "|" + std::string(kDocumentList) +
                       "|" + std::string(kVideoList) + "|" + std::string(kArchiveList));
}

TEST(Categories, AnExtensionIsListedOnlyWhenItEqualsAListedOne) {
  struct Case {
    std::string_view list;
    const char* extension;
    bool listed;
  };
  // Matching is whole-item and case-insensitive: "JPG" counts, but prefixes of listed items such
  // as "jp" or "ra" do not. Neither do single letters that could sit inside an item, an empty
  // extension, or text carrying the separator or a "*." prefix.
  const Case cases[] = {
      {kPictureList, "jpg", true},   {kPictureList, "JPG", true},   {kPictureList, "thm", true},   // last item
      {kPictureList, "bmp", true},   {kPictureList, "jp", false},   {kPictureList, "ra", false},   // parts of jpg, raf
      {kPictureList, "c", false},    {kPictureList, "h", false},    {kPictureList, "o", false},    // source and objects
      {kPictureList, "a", false},    {kPictureList, "s", false},    {kPictureList, "d", false},
      {kAudioList, "og", false},     {kAudioList, "ogg", true},     {kArchiveList, "z", false},
      {kArchiveList, "7Z", true},    {kPictureList, "", false},     {kArchiveList, "xyz", false},
      {kPictureList, "jpg|", false}, {kPictureList, "*.jpg", false}, {".other", "OTHER", true},  // bare items too
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListContains(c.list, c.extension), c.listed) << c.extension << " in " << c.list.substr(0, 20);
}

// Only the text after the last dot counts, as "r.b.DOCX" shows. Variants fold into one type: JPEG
// to jpg, TIFF to tif, htm to html, DOCX to doc, scr to pcx, midi to mid, m4p to m4a, xlsx and
// pptx to xls and ppt. A name with no dot, or with a trailing dot, goes under "unknow".
TEST(TypeNames, RecordsAreGroupedByNormalisedType) {
  const char* names[] = {"IMG_0001.JPEG", "notes", "a.", "b.jpg", "scan.TIFF", "page.htm", "r.b.DOCX",
                         "x.scr", "x.midi", "x.m4p", "x.xlsx", "x.pptx", "x.rm"};
  std::vector<ScanLogRecord> records;
  for (const char* n : names) records.push_back(Named(n));
  TypeGroups groups;
  // The pre-filled "stale" group is absent from the expected map, so GroupByType must replace the
  // map's contents rather than add to them.
  groups["stale"].push_back(Named("old"));
  GroupByType(records, groups);
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [type, list] : groups)
    for (const auto& r : list) byName[type].emplace_back(r.NameView());
  std::map<std::string, std::vector<std::string>> expected = {
      {"jpg", {"IMG_0001.JPEG", "b.jpg"}},
      {"unknow", {"notes", "a."}},
      {"tif", {"scan.TIFF"}},
      {"html", {"page.htm"}},
      {"doc", {"r.b.DOCX"}},
      {"pcx", {"x.scr"}},
      {"mid", {"x.midi"}},
      {"m4a", {"x.m4p"}},
      {"xls", {"x.xlsx"}},
      {"ppt", {"x.pptx"}},
      {"rm", {"x.rm"}},
  };
  EXPECT_EQ(byName, expected);
}

TEST(SelectedTypes, RegistrationFollowsTheOptionsAndTheirOrder) {
  SelectedTypes selected;
  ResetSelectedTypes(selected);
  // Keys come out sorted, as the single-option case below shows, so the default filter opens with
  // the 3g2 and 3gp keys; "other" must sit between two bars as an inner item.
  std::string filter = BuildCategoryFilter(selected);
  EXPECT_EQ(filter.substr(0, 14), "*.3g2|*.3gp|*.");
  EXPECT_NE(filter.find("|*.other|"), std::string::npos);

  // A key carried by several options belongs to the last of them.
  auto cr2 = FindTypeOption(selected, "cr2");
  ASSERT_TRUE(cr2);
  EXPECT_EQ(TypeOptions()[*cr2].keys, "cr2");
  // FindTypeOption returns an index into TypeOptions(), and option 33 holds the key "cr2" even
  // though it is the .dng option.
  EXPECT_EQ(*cr2, 33u) << "the option for .dng";
  auto pst = FindTypeOption(selected, "pst");
  ASSERT_TRUE(pst);
  // The expected index is written as the sum of four counts, 19 + 38 + 29 + 19 = 105.
  EXPECT_EQ(*pst, 19u + 38 + 29 + 19);

  struct Case {
    const char* type;
    TypeCategory category;
  };
  // Both an unlisted type such as "k25" and the catch-all types "unknow" and "other" fall into
  // Other.
  const Case cases[] = {{"jpg", TypeCategory::Photo}, {"k25", TypeCategory::Other}, {"rm", TypeCategory::Video},
                        {"mid", TypeCategory::Audio}, {"doc", TypeCategory::Office}, {"gz", TypeCategory::Zip},
                        {"unknow", TypeCategory::Other}, {"other", TypeCategory::Other}};
  for (const Case& c : cases) EXPECT_EQ(CategoryOfType(selected, c.type), c.category) << c.type;

  const TypeOption& jpeg = TypeOptions()[2];
  ASSERT_EQ(jpeg.keys, "jpg|jpeg");
  // Unregistering an option removes every one of its keys, here both jpg and jpeg.
  UnregisterTypeOption(selected, jpeg);
  EXPECT_FALSE(FindTypeOption(selected, "jpg"));
  EXPECT_FALSE(FindTypeOption(selected, "jpeg"));
  UnregisterTypeOption(selected, jpeg);  // absent keys are no error

  SelectedTypes few;
  // Neither the option's index nor its category shows in the filter: the keys are split on '|',
  // sorted, and each gets a "*." prefix.
  RegisterTypeOption(few, TypeOption{7, TypeCategory::Photo, "b||a"});
  EXPECT_EQ(BuildCategoryFilter(few), "*.|*.a|*.b") << "an empty part is a key too";

  // With no option registered the filter falls back to all five lists, but with video before
  // document, unlike the order KnownExtensions uses.
  SelectedTypes none;
  EXPECT_EQ(BuildCategoryFilter(none), std::string(kPictureList) + "|" + std::string(kAudioList) + "|" +
                                           std::string(kVideoList) + "|" + std::string(kDocumentList) + "|" +
                                           std::string(kArchiveList));
}

TEST(SelectedTypes, PatternsBecomeSearchFilters) {
  struct Case {
    const char* pattern;
    const char* filter;
  };
  // A '*' becomes '.' and a literal '.' is escaped, so "*.jpg" turns into ".\.jpg". The characters
  // + ? ^ $ { [ ] } each get a backslash in front, and an empty pattern stays empty.
  const Case cases[] = {
      {"*.jpg|*.png", ".\\.jpg|.\\.png"},
      {"*.other", ".\\.other"},
      {"a\\*b", "a\\b"},
      {"x+y?^$", "x\\+y\\?\\^\\$"},
      {"{[]}", "\\{\\[\\]\\}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PatternToFilter(c.pattern), c.filter) << c.pattern;
}

TEST(TypeNames, IconsFollowTypeAndIntactness) {
  struct Case {
    const char* type;
    bool intact;
    const char* icon;
  };
  // The type is compared case-insensitively. A damaged file gets the "_error" variant of its icon,
  // except a folder, which gets folder.png either way. Unknown types, the empty type and "c" fall
  // back to default.png.
  const Case cases[] = {
      {"JPG", false, "FileIcon/image_error.png"}, {"jpg", true, "FileIcon/image.png"},
      {"folder", false, "FileIcon/folder.png"},   {"Folder", true, "FileIcon/folder.png"},
      {"xyz", true, "FileIcon/default.png"},      {"xyz", false, "FileIcon/default_error.png"},
      {"EXE", false, "FileIcon/exe_error.png"},   {"ra", true, "FileIcon/music.png"},
      {"mp3", true, "FileIcon/music.png"},        {"txt", false, "FileIcon/doc_error.png"},
      {"mkv", true, "FileIcon/video.png"},        {"7z", true, "FileIcon/zip.png"},
      {"", true, "FileIcon/default.png"},         {"c", true, "FileIcon/default.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileIconPath(c.type, c.intact), c.icon) << c.type << " " << c.intact;
}

TEST(Formatting, FileTimes) {
  // File times count 100-nanosecond ticks from 1601, so Unix time 0 maps to kFileTimeUnixEpoch.
  // One second before 1601 (-11644473601) clamps to 0 instead of wrapping.
  EXPECT_EQ(UnixToFileTime(0), kFileTimeUnixEpoch);
  const uint64_t newYear2020 = UnixToFileTime(1577836800);
  EXPECT_EQ(FormatFileTime(newYear2020), "2020-1-1 00:00:00");
  // Months and days print without leading zeros, and sub-second parts are dropped rather than
  // rounded: 999999999 ns still shows second 09.
  EXPECT_EQ(FormatFileTime(UnixToFileTime(1767596589, 999'999'999)), "2026-1-5 07:03:09");
  EXPECT_EQ(FormatFileTime(0), "1601-1-1 00:00:00");
  EXPECT_EQ(UnixToFileTime(-11644473601), 0u) << "before 1601";

  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  // 1234567 ticks is 0.1234567 s, which leaves the whole seconds unchanged and gives 123456700 ns;
  // converting back must restore the same tick count.
  FileTimeToUnix(newYear2020 + 1234567, seconds, nanoseconds);
  EXPECT_EQ(seconds, 1577836800);
  EXPECT_EQ(nanoseconds, 123456700u);
  EXPECT_EQ(UnixToFileTime(seconds, nanoseconds), newYear2020 + 1234567);
  // Even the largest tick count must survive the round trip through seconds and nanoseconds
  // without overflow.
  FileTimeToUnix(UINT64_MAX, seconds, nanoseconds);
  EXPECT_EQ(UnixToFileTime(seconds, nanoseconds), UINT64_MAX);

  // The local-time rendering reads TZ. The test saves it and sets the POSIX zone "UTC-2", which is
  // two hours east of UTC. Afterwards it restores or unsets TZ and calls tzset again, so later
  // tests see the original zone.
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC-2", 1);
  ::tzset();
  EXPECT_EQ(FormatFileTime(newYear2020, true), "2020-1-1 02:00:00");
  EXPECT_EQ(FormatFileTime(newYear2020), "2020-1-1 00:00:00") << "stored times are shown as stored";
  if (oldTz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(Formatting, DurationsAndSizes) {
  // Under a minute shows seconds, under an hour minutes and seconds, and from an hour on hours and
  // minutes only. For example, 7322 s is 2 h 2 min 2 s and shows as "2 Hour 2 Min". A negative
  // value stays in seconds.
  const std::pair<int64_t, const char*> durations[] = {
      {0, "0 Sec"}, {59, "59 Sec"}, {60, "1 Min 0 Sec"}, {3599, "59 Min 59 Sec"},
      {3600, "1 Hour 0 Min"}, {7322, "2 Hour 2 Min"}, {-5, "-5 Sec"},
  };
  for (const auto& [value, text] : durations) EXPECT_EQ(FormatDuration(value), text) << value;

  // Below 1024 a size prints as whole bytes; above, it is shown in the largest unit it reaches,
  // with two decimals. So 2^20 - 1 rounds to "1024.00 KB" instead of moving up to MB.
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {(1 << 20) - 1, "1024.00 KB"},
      {1 << 20, "1.00 MB"},
      {int64_t{1} << 30, "1.00 GB"},
      {int64_t{1} << 40, "1.00 TB"},
      {-1, "-1 Bytes"},
  };
  for (const auto& [value, text] : sizes) EXPECT_EQ(FormatSize(value), text) << value;
}

TEST(Formatting, FileNamesAndExtensions) {
  // The name is whatever follows the last '/' or '\', so a path ending in a separator gives an
  // empty name.
  const std::pair<const char*, const char*> names[] = {
      {"", ""}, {"/images/disk.img", "disk.img"}, {"C:\\images\\disk.img", "disk.img"}, {"disk.img", "disk.img"},
      {"/images/", ""},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(FileNameOfPath(path), name) << path;

  std::string extension = "unset";
  // GetExtension fails on a name without a dot and leaves its output untouched. Otherwise it
  // returns the text after the last dot in its own case, and an empty string for a trailing dot.
  EXPECT_EQ(GetExtension("readme", extension), kInvalidParameter);
  EXPECT_EQ(extension, "unset");
  EXPECT_EQ(GetExtension("a.tar.GZ", extension), kSuccess);
  EXPECT_EQ(extension, "GZ");
  EXPECT_EQ(GetExtension("a.", extension), kSuccess);
  EXPECT_EQ(extension, "");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Grüße")), "Grüße");
  // "Ä" is a single UTF-16 code unit, though it takes two bytes in UTF-8.
  EXPECT_EQ(Utf8ToUtf16("Ä").size(), 1u);
}

}  // namespace
}  // namespace selvane
