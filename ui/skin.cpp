/*
 * Finds skin files and loads images and Qt Designer layouts from them. SkinRoot picks the folder
 * and registers it as the "skin" search path, SkinPath builds every file path on top of it, and
 * SkinImage caches decoded pixmaps by that path. LoadLayout builds a widget tree, asking an
 * optional hook for custom control classes first, then fills include placeholders recursively.
 */
#include "ui/skin.h"

#include <QDir>
#include <QFile>
#include <QPixmapCache>
#include <QSet>
#include <QLayout>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace selvane::ui {
namespace {

void Warn(const QString& line) { std::fprintf(stderr, "selvane-gui: %s\n", qUtf8Printable(line)); }

class SkinLoader : public QUiLoader {
 public:
  explicit SkinLoader(const CustomControlHook& hook) : hook_(hook) {}

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    // The hook is asked first; when it returns nullptr, QUiLoader's own widget classes are used.
    QWidget* widget = hook_ ? hook_(className, parent) : nullptr;
    if (widget) {
      widget->setObjectName(name);
      return widget;
    }
    return QUiLoader::createWidget(className, parent, name);
  }

 private:
  // Held by reference: the loader lives only inside LoadLayoutAt, within the call that received
  // the hook.
  const CustomControlHook& hook_;
};

constexpr int kMaxIncludeDepth = 8;

QWidget* LoadLayoutAt(const QString& name, QWidget* parent, const CustomControlHook& hook, int depth) {
  const QString path = SkinPath(name);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Warn(QStringLiteral("the layout %1 is missing").arg(name));
    return nullptr;
  }
  SkinLoader loader(hook);
  loader.setWorkingDirectory(QDir(SkinRoot()));
  QWidget* root = loader.load(&file, parent);
  if (!root) {
    Warn(QStringLiteral("the layout %1 cannot be read: %2").arg(name, loader.errorString()));
    return nullptr;
  }
  // Included layouts fill their placeholders.
  const auto placeholders = root->findChildren<QWidget*>();
  // The list is taken before any include is loaded, and the root itself is not in it; widgets
  // inside included content are handled by the recursive call.
  for (QWidget* placeholder : placeholders) {
    const QString include = placeholder->property("include").toString();
    if (include.isEmpty()) continue;
    // Depth is 0 for the top layout and rises by one per include, so at most 8 levels are nested
    // below it.
    if (depth >= kMaxIncludeDepth) {
      Warn(QStringLiteral("the layout %1 includes too deeply; %2 is left out").arg(name, include));
      continue;
    }
    if (QWidget* content = LoadLayoutAt(include, placeholder, hook, depth + 1)) {
      // A placeholder without a layout gets a vertical one, so the included content fills it
      // without margins.
      auto* layout = placeholder->layout() ? placeholder->layout() : new QVBoxLayout(placeholder);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(content);
    }
  }
  return root;
}

}  // namespace

QString SkinRoot() {
  // An empty or unset SELVANE_SKIN_DIR selects the built-in resource folder; because the search
  // path is set again on every call, it matches the returned root.
  const QString folder = qEnvironmentVariable("SELVANE_SKIN_DIR");
  const QString root = folder.isEmpty() ? QStringLiteral(":/skin") : folder;
  // Style sheets of the layouts name images as "skin:file.png".
  QDir::setSearchPaths(QStringLiteral("skin"), {root});
  return root;
}

QString SkinPath(const QString& name) {
  QString relative = name;
  // Backslashes and leading slashes are normalised, so "\img\a.png" and "/img/a.png" both become
  // <root>/img/a.png.
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (relative.startsWith(QLatin1Char('/'))) relative.remove(0, 1);
  return SkinRoot() + QLatin1Char('/') + relative;
}

QPixmap SkinImage(const QString& name) {
  const QString path = SkinPath(name);
  QPixmap pixmap;
  // The cache key is the full path, so the same name under another skin root is a separate entry.
  if (QPixmapCache::find(path, &pixmap)) return pixmap;
  if (pixmap.load(path)) {
    QPixmapCache::insert(path, pixmap);
  } else {
    // A failed load is not cached, so each later call tries the file again but warns only once,
    // and the null pixmap is returned.
    static QSet<QString> reported;  // one line per missing image
    if (!reported.contains(path)) {
      reported.insert(path);
      Warn(QStringLiteral("the skin image %1 is missing or cannot be decoded").arg(name));
    }
  }
  return pixmap;
}

QWidget* LoadLayout(const QString& name, QWidget* parent, const CustomControlHook& hook) {
  return LoadLayoutAt(name, parent, hook, 0);
}

}  // namespace selvane::ui
