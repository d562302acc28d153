// The language catalogue's file rules, the user's choice in config.ini, and the
// shipped language files against the keys the program looks up.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "ui/language_manager.h"
#include "ui/text_keys.h"

using selvane::ui::LanguageFolders;
using selvane::ui::LanguageManager;
using selvane::ui::ParseLanguageText;

namespace {

// Creates the parent folders first, since the catalogue paths sit several levels deep. The ASSERT
// returns only from this helper, so a failed open records a failure while the calling test goes
// on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A file that cannot be opened reads as an empty array. A user config that was never written
// therefore compares as empty rather than failing the read.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A throwaway installation in one temporary folder, removed with it. The installed defaults and
// language files go under "data". The user's config path under "user/Selvane" exists only once
// something writes it.
struct Catalogue {
  QTemporaryDir dir;
  LanguageFolders folders() const { return {dir.path() + "/data", dir.path() + "/user/Selvane/config.ini"}; }
  void Install(const QByteArray& config) { WriteFile(dir.path() + "/data/config.ini", config); }
  void Language(const QString& name, const QByteArray& text) { WriteFile(dir.path() + "/data/Languages/" + name + ".ini", text); }
};

// The languages are listed in this order, which is why `languages()[1]` is German in the tests
// below.
const QByteArray kConfig = "[DefaultLanguage]\nDefault=English\n[Languages]\nEnglish=English\nGerman=Deutsch\n";

}  // namespace

// Each case parses its text, then looks up one section and key.
TEST(LanguageFile, ParsingRules) {
  struct Case {
    const char* rule;
    QByteArray text;
    QString section, key;
    QString value;  // "<absent>" when the key must not exist
  };
  // The same marker serves two purposes. It marks a key that must be missing, and it is the
  // default of `value()`, so a key that is missing when it should exist shows up as a mismatch.
  const QString absent = "<absent>";
  const Case cases[] = {
      {"split at the first '='", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"neither side trimmed", "[S]\n K = v \n", "S", " K ", " v "},
      {"first value of a duplicate wins", "[S]\nK=first\nK=second\n", "S", "K", "first"},
      {"a line without '=' is key and value", "[S]\nlonely\n", "S", "lonely", "lonely"},
      {"empty value", "[S]\nK=\n", "S", "K", ""},
      {"CRLF line ends", "[S]\r\nK=v\r\n", "S", "K", "v"},
      {"keys compare case-sensitively", "[S]\nk=lower\nK=upper\n", "S", "K", "upper"},
      {"keys before any section are dropped", "K=v\n[S]\n", "S", "K", absent},
      {"comment lines", "[S]\n;K=v\n", "S", ";K", absent},
      {"UTF-8 text", "[S]\nK=Wiederherstellen \xc3\xa4\xc3\xb6\xc3\xbc\n", "S", "K", QString::fromUtf8("Wiederherstellen äöü")},
      {"sections continue when repeated", "[S]\nA=1\n[T]\n[S]\nB=2\n", "S", "B", "2"},
  };
  for (const Case& c : cases) {
    const auto sections = ParseLanguageText(QString::fromUtf8(c.text));
    // A missing section comes back empty, so the case fails on the key instead of crashing.
    const auto section = sections.value(c.section);
    if (c.value == absent)
      EXPECT_FALSE(section.contains(c.key)) << c.rule;
    else
      EXPECT_EQ(section.value(c.key, absent), c.value) << c.rule;
  }
}

TEST(LanguageFile, HostileInputNeverBreaksTheCatalogue) {
  // A line of 100,000 characters is cut, binary bytes decode to replacement characters.
  QByteArray longLine = "[S]\nK=" + QByteArray(100000, 'x') + "\nN=next\n";
  auto sections = ParseLanguageText(QString::fromUtf8(longLine));
  // The kept value is the line limit minus the two characters of "K=". The remainder of the long
  // line is dropped, not read as further lines, so the key N after it still parses.
  EXPECT_EQ(sections["S"]["K"].size(), selvane::ui::kMaxLanguageLine - 2);
  EXPECT_EQ(sections["S"]["N"], "next");

  QByteArray binary;
  // Since 131 is odd, each run of 256 steps yields every byte value once. The 4096 bytes hold each
  // value 16 times, invalid UTF-8 sequences included.
  for (int i = 0; i < 4096; ++i) binary.append(char((i * 131) & 0xFF));
  Catalogue catalogue;
  catalogue.Install(kConfig);
  catalogue.Language("English", binary);
  LanguageManager language(catalogue.folders());
  // A language file of garbage yields empty texts, not a crash or a stray key.
  EXPECT_EQ(language.Text("Messages", "MSG0401"), "");
}

TEST(LanguageManager, MissingKeysSectionsAndFiles) {
  Catalogue catalogue;
  catalogue.Install(kConfig);
  catalogue.Language("English", "[Messages]\nMSG0401=Error\n");
  LanguageManager language(catalogue.folders());
  EXPECT_EQ(language.currentLanguage(), "English");
  EXPECT_EQ(language.Text("Messages", "MSG0401"), "Error");
  // A missing key is empty and added; a missing section is created empty.
  EXPECT_EQ(language.Text("Messages", "MSG9999"), "");
  EXPECT_TRUE(language.Section("Messages").contains("MSG9999"));
  EXPECT_TRUE(language.Section("Nowhere").isEmpty());
  // Both entries of `kConfig` are returned, in file order, as name and title pairs.
  ASSERT_EQ(language.languages().size(), 2);
  EXPECT_EQ(language.languages()[1], qMakePair(QString("German"), QString("Deutsch")));

  // No config.ini: English, no languages listed. No language file: empty texts.
  Catalogue bare;
  // There is neither config.ini nor any language file here.
  LanguageManager empty(bare.folders());
  EXPECT_EQ(empty.currentLanguage(), "English");
  EXPECT_TRUE(empty.languages().isEmpty());
  EXPECT_EQ(empty.Text("Messages", "MSG0401"), "");

  // A config.ini naming a language that has no file, or a name that is a path:
  // the English texts are shown.
  for (const QByteArray& name : {QByteArray("Klingon"), QByteArray("../../etc/passwd")}) {
    Catalogue odd;
    odd.Install("[DefaultLanguage]\nDefault=" + name + "\n");
    odd.Language("English", "[Messages]\nMSG0401=Error\n");
    LanguageManager language2(odd.folders());
    // The current language still reports the configured name as written, even though the texts
    // shown are English.
    EXPECT_EQ(language2.currentLanguage(), QString(name));
    EXPECT_EQ(language2.Text("Messages", "MSG0401"), "Error") << name.constData();
  }
}

TEST(LanguageManager, SetLanguageWritesTheUsersConfigAndReloads) {
  Catalogue catalogue;
  catalogue.Install(kConfig);
  catalogue.Language("English", "[MainWnd]\nBtnStart=Start\n");
  catalogue.Language("German", "[MainWnd]\nBtnStart=Starten\n");
  LanguageManager language(catalogue.folders());
  EXPECT_EQ(language.Text("MainWnd", "BtnStart"), "Start");
  // Loading the catalogue and reading texts never creates the user's config.
  EXPECT_FALSE(QFile::exists(catalogue.folders().userConfigPath));

  ASSERT_TRUE(language.SetLanguage("German"));
  EXPECT_EQ(language.currentLanguage(), "German");
  EXPECT_EQ(language.Text("MainWnd", "BtnStart"), "Starten");
  // Only the chosen language is written, under `[DefaultLanguage]`.
  EXPECT_EQ(ReadFile(catalogue.folders().userConfigPath), "[DefaultLanguage]\nDefault=German\n");
  // The installed defaults are never written.
  EXPECT_EQ(ReadFile(catalogue.folders().dataFolder + "/config.ini"), kConfig);

  // A new catalogue reads the user's choice first.
  LanguageManager again(catalogue.folders());
  // The user's config wins over the installed default, which still names English.
  EXPECT_EQ(again.currentLanguage(), "German");

  // Choosing the same language again rewrites the same value; other lines stay.
  WriteFile(catalogue.folders().userConfigPath, "[Other]\nx=1\n[DefaultLanguage]\nDefault=German\n[More]\ny=2\n");
  // Sections around `[DefaultLanguage]` keep their lines and their order. Only the Default value
  // changes.
  ASSERT_TRUE(again.SetLanguage("English"));
  EXPECT_EQ(ReadFile(catalogue.folders().userConfigPath), "[Other]\nx=1\n[DefaultLanguage]\nDefault=English\n[More]\ny=2\n");
  EXPECT_EQ(again.Text("MainWnd", "BtnStart"), "Start");
}

TEST(LanguageManager, UnwritableConfigKeepsTheTexts) {
  Catalogue catalogue;
  catalogue.Install(kConfig);
  catalogue.Language("English", "[MainWnd]\nBtnStart=Start\n");
  LanguageFolders folders = catalogue.folders();
  // A plain file stands where a folder is needed, so creating `blocker/Selvane` fails and the
  // config cannot be written.
  WriteFile(catalogue.dir.path() + "/blocker", "a file where a folder should be");
  folders.userConfigPath = catalogue.dir.path() + "/blocker/Selvane/config.ini";
  LanguageManager language(folders);
  // A failed write reports false and leaves the current language and its texts as they were.
  EXPECT_FALSE(language.SetLanguage("German"));
  EXPECT_EQ(language.currentLanguage(), "English");
  EXPECT_EQ(language.Text("MainWnd", "BtnStart"), "Start");
}

// Every key the program looks up is in every shipped language file, not empty,
// and takes the printf arguments the code passes.
TEST(ShippedLanguageFiles, HaveEveryKeyTheProgramLooksUp) {
  const QString folder = QStringLiteral(SELVANE_SOURCE_DIR "/skin/Languages");
  const QStringList files = QDir(folder).entryList({"*.ini"}, QDir::Files);
  // The test is skipped, not failed, while no language file is present.
  if (files.isEmpty()) GTEST_SKIP() << "no language files in " << folder.toStdString() << " yet";
  // Any letter after the flags, width, precision and length counts as a conversion. For example,
  // "%I64u" counts as one conversion, while "%%" is matched only to be dropped below.
  static const QRegularExpression conversion(QStringLiteral("%[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:l|ll|h|I64)?[a-zA-Z%]"));
  for (const QString& name : files) {
    const auto sections = ParseLanguageText(QString::fromUtf8(ReadFile(folder + "/" + name)));
    for (const auto& entry : selvane::ui::kTextKeys) {
      const QString section = QString::fromUtf8(entry.section.data(), entry.section.size());
      const QString key = QString::fromUtf8(entry.key.data(), entry.key.size());
      const QString where = name + ": " + section + "/" + key;
      // ASSERT ends the whole test at the first missing key, so one gap is reported per run.
      ASSERT_TRUE(sections.value(section).contains(key)) << where.toStdString() << " is missing";
      const QString value = sections.value(section).value(key);
      EXPECT_FALSE(value.isEmpty()) << where.toStdString() << " is empty";
      QStringList found;
      for (const auto& match : conversion.globalMatch(value))
        if (match.captured() != "%%") found << match.captured();
      // The found conversions are joined with single spaces, so the expected arguments of a key
      // must be written the same way. For example, "%s %d" is expected, and an empty string means
      // the text takes no arguments.
      EXPECT_EQ(found.join(' '), QString::fromUtf8(entry.arguments.data(), entry.arguments.size()))
          << where.toStdString() << ": \"" << value.toStdString() << "\"";
    }
  }
}
