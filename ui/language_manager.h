#pragma once
// The language catalogue: every visible text by section and key, read from a
// language file "<name>.ini" in the Languages folder; the chosen language is
// kept in config.ini ("DefaultLanguage"/"Default", list in "Languages").
//
// The file is parsed by hand because the rules differ from QSettings: a line
// is split at its first "=", neither side is trimmed, the first value of a
// duplicate key wins, a line without "=" is both key and value.
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <initializer_list>
#include <memory>

namespace selvane::ui {

using LanguageSection = QMap<QString, QString>;
using LanguageSections = QMap<QString, LanguageSection>;

// Parses INI text with the catalogue's rules. Lines longer than
// kMaxLanguageLine characters are cut there.
LanguageSections ParseLanguageText(const QString& text);
inline constexpr int kMaxLanguageLine = 1023;

struct LanguageFolders {
  QString dataFolder;      // holds the installed config.ini and Languages/
  QString userConfigPath;  // the user's config.ini, written on the first change
};

class LanguageManager {
 public:
  explicit LanguageManager(LanguageFolders folders);

  // The process-wide catalogue, created on first use from DefaultLanguageFolders().
  static LanguageManager& Instance();
  // Replaces the process-wide catalogue (tests, or a catalogue read from elsewhere).
  static void Install(std::unique_ptr<LanguageManager> catalogue);
  // Installed data beside the program (<prefix>/share/selvane), else the skin;
  // the user's choice in $XDG_CONFIG_HOME/Selvane/config.ini.
  static LanguageFolders DefaultLanguageFolders();

  // The section; a section the file lacks is created empty.
  LanguageSection& Section(const QString& name);
  // The text; a missing key gives an empty text and is added with an empty value.
  QString Text(const QString& section, const QString& key);

  QString currentLanguage() const { return current_; }
  const QList<QPair<QString, QString>>& languages() const { return languages_; }
  const LanguageFolders& folders() const { return folders_; }

  // Writes the choice to the user's config.ini, reads it back and reloads the file.
  // Returns false (and keeps the old texts) when config.ini cannot be written.
  bool SetLanguage(const QString& name);

 private:
  void ReadConfig();
  void LoadLanguageFile();

  LanguageFolders folders_;
  QString current_;
  QList<QPair<QString, QString>> languages_;
  LanguageSections sections_;
};

// The text of key in the "Messages" section of the current language.
QString Message(const char* key);
// The same with each "%s" filled in turn by the next value (a value's own
// "%s" is left alone); extra values are ignored.
QString Message(const char* key, std::initializer_list<QString> values);

}  // namespace selvane::ui
