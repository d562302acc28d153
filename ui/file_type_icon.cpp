/*
 * Finds an icon for a file extension, from the icon theme through its MIME type or else from a
 * skin image, and caches each answer.
 */
#include "ui/file_type_icon.h"

#include <QHash>
#include <QMimeDatabase>

#include "ui/skin.h"

namespace selvane::ui {

QIcon FileTypeIcon(const QString& extension, const QString& fallbackSkinImage) {
  // Views ask for the same few types over and over: remember the answers.
  static QHash<QString, QIcon> cache;
  // Case is folded, so "JPG" and "jpg" share one entry; a null icon is cached too, so a miss is
  // not looked up again.
  const QString key = extension.toLower() + QLatin1Char('|') + fallbackSkinImage;
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QIcon icon;
  if (!extension.isEmpty()) {
    // The name "x." plus the extension lets the database match on the extension alone, with no
    // file on disk.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension.toLower(), QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) {
      icon = QIcon::fromTheme(type.iconName());
      if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    }
  }
  if (icon.isNull()) {
    const QPixmap fallback = SkinImage(fallbackSkinImage);
    if (!fallback.isNull()) icon = QIcon(fallback);
  }
  cache.insert(key, icon);
  return icon;
}

}  // namespace selvane::ui
