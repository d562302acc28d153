/*
 * Fills the about box when it opens: it applies the AboutWnd texts, sets the title and product
 * name, shows the version with SELVANE_VERSION in place of %s, adds the running Qt version to the
 * library list, and puts focus on the OK button.
 */
#include "app/about_box.h"

#include "ui/control_text.h"
#include "ui/language_manager.h"

namespace selvane::app {

AboutBox::AboutBox(QWidget* owner) : CPopUpWnd(QStringLiteral("AboutWnd.xml"), owner, 440, 270) {
  setObjectName(QStringLiteral("AboutWnd"));
}

void AboutBox::OnWindowInit() {
  ui::LanguageManager& language = ui::LanguageManager::Instance();
  ApplyLanguageSection(QStringLiteral("AboutWnd"));
  const QString title = language.Text(QStringLiteral("AboutWnd"), QStringLiteral("title"));
  setWindowTitle(title);
  ui::SetControlText(Control(QStringLiteral("productname")), ui::Message("MSG1209"));
  QString version = language.Text(QStringLiteral("AboutWnd"), QStringLiteral("version"));
  // Every %s in the translated version text becomes the build's version; a text without %s is
  // shown unchanged.
  version.replace(QLatin1String("%s"), QStringLiteral(SELVANE_VERSION));
  ui::SetControlText(Control(QStringLiteral("version")), version);
  const QString libraries = language.Text(QStringLiteral("AboutWnd"), QStringLiteral("libraries"));
  ui::SetControlText(Control(QStringLiteral("libraries")),
                     libraries + QStringLiteral("\nQt %1").arg(QString::fromLatin1(qVersion())));
  if (QWidget* ok = Control(QStringLiteral("okbtn"))) ok->setFocus();
}

}  // namespace selvane::app
