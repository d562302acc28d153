#pragma once
// The icon of a kind of file: the desktop icon theme's icon for the
// extension's MIME type (its own, then its generic one), else a skin image.
#include <QIcon>
#include <QString>

namespace selvane::ui {

QIcon FileTypeIcon(const QString& extension, const QString& fallbackSkinImage);

}  // namespace selvane::ui
