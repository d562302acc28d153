/*
 * Loads the interface texts. ReadConfig settles the language list and the current language from
 * the installed and the user config.ini, LoadLanguageFile parses that language's .ini into
 * sections of key-value pairs, and Text and Message look texts up. One LanguageManager is created
 * on first use by Instance unless Install has set one. The constructor and SetLanguage both run
 * ReadConfig before LoadLanguageFile, because the file to load depends on current_.
 */
#include "ui/language_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringConverter>
#include <cstdio>

#include "platform/user_folders.h"
#include "ui/skin.h"

namespace selvane::ui {
namespace {

constexpr const char* kFallbackLanguage = "English";

// Reads a UTF-8 text file; invalid bytes become replacement characters.
bool ReadUtf8File(const QString& path, QString* text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QStringDecoder decoder(QStringDecoder::Utf8);
  *text = decoder(file.readAll());
  // A leading byte order mark would otherwise become part of the first line.
  if (text->startsWith(QChar(0xFEFF))) text->remove(0, 1);
  return true;
}

void Warn(const QString& line) { std::fprintf(stderr, "selvane-gui: %s\n", qUtf8Printable(line)); }

}  // namespace

LanguageSections ParseLanguageText(const QString& text) {
  LanguageSections sections;
  LanguageSection* current = nullptr;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    QStringView line = QStringView(text).mid(start, end - start);
    start = end + 1;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // Overlong lines are cut to kMaxLanguageLine characters rather than skipped.
    if (line.size() > kMaxLanguageLine) line = line.left(kMaxLanguageLine);
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      if (close > 0) {
        // A repeated section header reopens the same map, so its keys merge with the earlier ones.
        current = &sections[line.mid(1, close - 1).toString()];
        continue;
      }
    }
    if (!current) continue;  // key lines before the first section belong to none
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // A line with no "=" serves as both key and value.
    const QString key = (eq < 0 ? line : line.left(eq)).toString();
    const QString value = (eq < 0 ? line : line.mid(eq + 1)).toString();
    // The first value for a key wins; later duplicates are ignored.
    if (!current->contains(key)) current->insert(key, value);
  }
  return sections;
}

LanguageManager::LanguageManager(LanguageFolders folders) : folders_(std::move(folders)) {
  ReadConfig();
  LoadLanguageFile();
}

namespace {
std::unique_ptr<LanguageManager>& InstalledCatalogue() {
  static std::unique_ptr<LanguageManager> catalogue;
  return catalogue;
}
}  // namespace

LanguageManager& LanguageManager::Instance() {
  auto& catalogue = InstalledCatalogue();
  // Created lazily with the default folders unless Install supplied a catalogue first.
  if (!catalogue) catalogue = std::make_unique<LanguageManager>(DefaultLanguageFolders());
  return *catalogue;
}

void LanguageManager::Install(std::unique_ptr<LanguageManager> catalogue) { InstalledCatalogue() = std::move(catalogue); }

LanguageFolders LanguageManager::DefaultLanguageFolders() {
  LanguageFolders folders;
  const QString installed =
      QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/selvane"));
  // An installed layout is recognised by config.ini in ../share/selvane beside the executable's
  // folder; otherwise the skin folder holds the data.
  if (QFileInfo::exists(installed + QStringLiteral("/config.ini")))
    folders.dataFolder = QDir::cleanPath(installed);
  else
    folders.dataFolder = SkinRoot();
  folders.userConfigPath = QString::fromStdString(ConfigFolder()) + QStringLiteral("/config.ini");
  return folders;
}

void LanguageManager::ReadConfig() {
  current_.clear();
  languages_.clear();
  QString installedText, userText;
  ReadUtf8File(folders_.dataFolder + QStringLiteral("/config.ini"), &installedText);
  ReadUtf8File(folders_.userConfigPath, &userText);

  // The list of languages is what is installed, in file order (the parsed map is
  // sorted, so the section is read again line by line).
  bool inLanguages = false;
  for (QString line : installedText.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.startsWith(QLatin1Char('['))) {
      inLanguages = line.startsWith(QStringLiteral("[Languages]"));
      continue;
    }
    if (!inLanguages || line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    line.truncate(127);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    languages_.append({eq < 0 ? line : line.left(eq), eq < 0 ? line : line.mid(eq + 1)});
  }
  // The user's choice wins over the installed default.
  for (const QString* text : {&userText, &installedText}) {
    const LanguageSections config = ParseLanguageText(*text);
    const QString value = config.value(QStringLiteral("DefaultLanguage")).value(QStringLiteral("Default"));
    if (!value.isEmpty()) {
      // Only the first 63 characters of the chosen name are kept; a file with no
      // DefaultLanguage/Default value leaves the search to the next file.
      current_ = value.left(63);
      break;
    }
  }
  if (current_.isEmpty()) current_ = QString::fromLatin1(kFallbackLanguage);
}

void LanguageManager::LoadLanguageFile() {
  sections_.clear();
  const QString folder = folders_.dataFolder + QStringLiteral("/Languages/");
  QString name = current_;
  // A language name is a file's base name: anything that could leave the folder is refused.
  const bool fileName = !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.startsWith(QLatin1Char('.'));
  QString text;
  // A refused name or an unreadable file falls back to English.ini; if that also fails, or English
  // was already the choice, the sections stay empty.
  if (!fileName || !ReadUtf8File(folder + name + QStringLiteral(".ini"), &text)) {
    const QString english = QString::fromLatin1(kFallbackLanguage);
    if (name != english && ReadUtf8File(folder + english + QStringLiteral(".ini"), &text)) {
      Warn(QStringLiteral("no language file for \"%1\" in %2; the English texts are shown").arg(name, folder));
      name = english;
    } else {
      Warn(QStringLiteral("the language file %1%2.ini cannot be read; texts are empty").arg(folder, name));
      return;
    }
  }
  sections_ = ParseLanguageText(text);
  if (sections_.isEmpty()) Warn(QStringLiteral("the language file %1%2.ini holds no texts").arg(folder, name));
}

LanguageSection& LanguageManager::Section(const QString& name) { return sections_[name]; }

QString LanguageManager::Text(const QString& section, const QString& key) {
  LanguageSection& map = sections_[section];
  auto it = map.find(key);
  // A missing key is added with an empty value, so this and every later lookup of it return an
  // empty string.
  if (it == map.end()) it = map.insert(key, QString());
  return *it;
}

bool LanguageManager::SetLanguage(const QString& name) {
  // Rewrite only the "Default" line of the user's config.ini, keeping everything else.
  QString text;
  ReadUtf8File(folders_.userConfigPath, &text);
  QStringList lines = text.split(QLatin1Char('\n'));
  // Drops the empty piece after a final newline so that the join below does not add one more blank
  // line on each save.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const QString entry = QStringLiteral("Default=") + name;
  qsizetype section = -1;
  bool written = false;
  for (qsizetype i = 0; i < lines.size() && !written; ++i) {
    QString line = lines[i];
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.startsWith(QLatin1Char('['))) {
      // Example: "[DefaultLanguage]" followed directly by "[Other]" gets "Default=<name>" inserted
      // just before "[Other]".
      if (section >= 0) {  // the section ended without the key
        lines.insert(i, entry);
        written = true;
      } else if (line == QStringLiteral("[DefaultLanguage]")) {
        section = i;
      }
    } else if (section >= 0 && line.startsWith(QStringLiteral("Default="))) {
      lines[i] = entry;
      written = true;
    }
  }
  if (!written) {
    // With the section found but the entry unwritten, that section was the last one, so the entry
    // is appended under it; otherwise a new section is added first.
    if (section < 0) lines << QStringLiteral("[DefaultLanguage]");
    lines << entry;
  }
  QDir().mkpath(QFileInfo(folders_.userConfigPath).absolutePath());
  QSaveFile file(folders_.userConfigPath);
  // QSaveFile replaces the config only on a successful commit, so a failed write leaves the old
  // file in place.
  if (!file.open(QIODevice::WriteOnly) || file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 ||
      !file.commit()) {
    Warn(QStringLiteral("cannot write %1: %2").arg(folders_.userConfigPath, file.errorString()));
    return false;
  }
  ReadConfig();
  LoadLanguageFile();
  return true;
}

QString Message(const char* key) {
  return LanguageManager::Instance().Text(QStringLiteral("Messages"), QString::fromLatin1(key));
}

QString Message(const char* key, std::initializer_list<QString> values) {
  QString text = Message(key);
  qsizetype from = 0;
  for (const QString& value : values) {
    const qsizetype at = text.indexOf(QLatin1String("%s"), from);
    if (at < 0) break;
    text.replace(at, 2, value);
    // Scanning resumes after the inserted value, so a "%s" inside a value is never replaced; extra
    // values are ignored and unmatched "%s" stay. Example: "Saved %s of %s" with {"3", "5"}
    // becomes "Saved 3 of 5".
    from = at + value.size();
  }
  return text;
}

}  // namespace selvane::ui
