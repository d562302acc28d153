/*
 * Builds and drives the assist menu. The constructor loads menu_assist.xml, applies the MenuWnd
 * texts and adds one checkable entry per language. Notify maps item clicks to a guide section, the
 * about box, program exit or a language switch. GuidePage tries the installed locations before the
 * source tree, and OpenGuide falls back to an information box that names where the guide was
 * expected. A language switch is announced through languageChanged, so the owner can apply its
 * texts again.
 */
#include "app/assist_menu.h"

#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/about_box.h"
#include "ui/language_manager.h"
#include "ui/markup.h"
#include "ui/message_box.h"
#include "ui/skin.h"

namespace selvane::app {

AssistMenu::AssistMenu(QWidget* owner)
    : QObject(owner), owner_(owner), menu_(new ui::CMenuWindow(QStringLiteral("menu_assist.xml"), this, owner)) {
  ui::LanguageManager& language = ui::LanguageManager::Instance();
  menu_->ApplySection(language.Section(QStringLiteral("MenuWnd")));
  // One entry per language; the current one is marked with the skin's point.
  const QPixmap point = ui::SkinImage(QStringLiteral("point.png"));
  // The group makes the language entries exclusive, so checking one unchecks the others; it is
  // parented to the menu.
  auto* group = new QActionGroup(menu_);
  for (const auto& [name, title] : language.languages()) {
    QAction* entry = menu_->AddSubEntry(QStringLiteral("item_language"), name, title);
    // A null entry ends the loop, so no later language is added to the sub-menu.
    if (!entry) break;
    entry->setCheckable(true);
    entry->setActionGroup(group);
    if (name == language.currentLanguage()) {
      entry->setChecked(true);
      if (!point.isNull()) entry->setIcon(QIcon(point));
    }
  }
}

AssistMenu::~AssistMenu() { delete menu_; }

void AssistMenu::Open(QPoint screenPoint) { menu_->Open(screenPoint); }

void AssistMenu::Notify(const ui::Notification& notification) {
  if (notification.type != ui::kItemClick) return;
  const QString& item = notification.sender;
  if (item == QLatin1String("item_help")) {
    OpenGuide(QStringLiteral("getting-started"));
  } else if (item == QLatin1String("item_faq")) {
    OpenGuide(QStringLiteral("faq"));
  } else if (item == QLatin1String("item_support")) {
    OpenGuide(QStringLiteral("reporting"));
  } else if (item == QLatin1String("item_about")) {
    // After the menu has closed, so the box is not opened from inside its loop.
    QTimer::singleShot(0, this, [this] { ShowAbout(); });
  } else if (item == QLatin1String("item_exit")) {
    QCoreApplication::exit(0);
  } else {
    // Any other item counts as a language only when it matches a name from languages(); unknown
    // names do nothing, and languageChanged is emitted once per switch.
    ui::LanguageManager& language = ui::LanguageManager::Instance();
    for (const auto& entry : language.languages()) {
      if (entry.first != item) continue;
      language.SetLanguage(item);
      emit languageChanged();
      break;
    }
  }
}

QUrl AssistMenu::GuidePage(const QString& section) {
  const QDir bin(QCoreApplication::applicationDirPath());
  // Tried in order, and the first existing file wins: the three paths are relative to the
  // executable's folder (for example, /usr/bin gives /usr/share/doc/selvane/guide/index.html), and
  // the build's source-tree guide comes last.
  const QStringList candidates = {
      bin.absoluteFilePath(QStringLiteral("../share/doc/selvane/guide/index.html")),
      bin.absoluteFilePath(QStringLiteral("../share/doc/Selvane/guide/index.html")),
      bin.absoluteFilePath(QStringLiteral("../share/selvane/guide/index.html")),
      QStringLiteral(SELVANE_SOURCE_GUIDE),
  };
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    QUrl url = QUrl::fromLocalFile(QDir::cleanPath(path));
    url.setFragment(section);
    return url;
  }
  return {};
}

void AssistMenu::OpenGuide(const QString& section) {
  const QUrl page = GuidePage(section);
  // The box appears both when no guide file exists and when the desktop cannot open it; the path
  // replaces %s in its text, or is shown alone when the translation has no %s.
  if (page.isEmpty() || !QDesktopServices::openUrl(page)) {
    const QString text = ui::LanguageManager::Instance().Text(QStringLiteral("AboutWnd"), QStringLiteral("noguide"));
    const QString where = page.isEmpty() ? QStringLiteral("doc/guide/index.html") : page.toLocalFile();
    ui::ShowMessageBox(ui::MessageBoxKind::Information, owner_, text.contains(QLatin1String("%s")) ? QString(text).replace(QLatin1String("%s"), where) : where);
  }
}

void AssistMenu::ShowAbout() {
  AboutBox about(owner_);
  about.ShowModal();
}

}  // namespace selvane::app
