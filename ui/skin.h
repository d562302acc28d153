#pragma once
// The skin: layouts (Qt Designer files under their layout names, e.g.
// "xml/skin.xml") and images, compiled into the program as a Qt resource, or
// read from the folder named by SELVANE_SKIN_DIR for skin work.
#include <QPixmap>
#include <QString>
#include <functional>

class QWidget;

namespace selvane::ui {

// ":/skin", or $SELVANE_SKIN_DIR when it is set.
QString SkinRoot();
// A skin file by its name relative to the skin root; "\" separators are accepted.
QString SkinPath(const QString& name);
// A skin image, cached; a missing or broken image gives a null pixmap and one line on stderr.
QPixmap SkinImage(const QString& name);

// Creates the custom control of a layout tag ("DiskList", "FileTree", ...), or
// returns nullptr so that the layout's base class is used.
using CustomControlHook = std::function<QWidget*(const QString& tag, QWidget* parent)>;

// Builds the layout into a new widget below parent. A placeholder widget with the
// property "include" (a layout name) receives that layout as its content.
// A missing or broken layout gives nullptr and one line on stderr.
QWidget* LoadLayout(const QString& name, QWidget* parent, const CustomControlHook& hook = {});

}  // namespace selvane::ui
