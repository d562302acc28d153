/*
 * Draws the drop shadow of a frameless window and tells whether the desktop composites windows.
 * ShadowKernel builds a round, fading square of premultiplied pixels; ShadowImage stamps it along
 * a rectangle around the window, fills the inside at full darkness, then clears the window's own
 * area. DesktopComposites judges by the Qt platform name and, on X11, by whether the compositor
 * selection has an owner.
 */
#include "ui/window_shadow.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
// Without XCB headers at build time, the X11 check is left out and "xcb" reports no compositor.
#define SELVANE_HAVE_XCB 1
#endif

namespace selvane::ui {
namespace {

// colour is 0x00BBGGRR and the result is ARGB; alpha 150 with colour 0x2D2D2D gives 45 * 150 / 255
// = 26 per channel, 0x961A1A1A.
std::uint32_t Premultiplied(std::uint32_t alpha, std::uint32_t colour) {
  const std::uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  return alpha << 24 | (red * alpha / 255) << 16 | (green * alpha / 255) << 8 | (blue * alpha / 255);
}

}  // namespace

std::vector<std::uint32_t> ShadowKernel(const ShadowParameters& shadow) {
  const int size = std::max<int>(shadow.size, 0);
  const int k = std::max<int>(size, shadow.sharpness);
  // For the main window shadow (size 4, sharpness 5) k is 5, the solid core is 0 and the kernel is
  // 11 x 11.
  const int solid = shadow.sharpness >= size ? 0 : size - shadow.sharpness;
  const int side = 2 * k + 1;
  std::vector<std::uint32_t> kernel(side * side, 0);
  for (int y = -k; y <= k; ++y) {
    for (int x = -k; x <= k; ++x) {
      const double d = std::sqrt(double(x * x + y * y));
      std::uint32_t alpha = 0;
      if (d < solid)
        alpha = shadow.darkness;
      else if (d <= k)
        alpha = std::uint32_t((1.0 - (d - solid) / (shadow.sharpness + 1.0)) * shadow.darkness);
      kernel[(y + k) * side + (x + k)] = Premultiplied(alpha, shadow.colour);
    }
  }
  return kernel;
}

QImage ShadowImage(QSize window, const ShadowParameters& shadow) {
  const int size = std::max<int>(shadow.size, 0);
  const int width = window.width() + 2 * size, height = window.height() + 2 * size;
  // The image is at least 1 x 1, so a zero or negative size returns one transparent pixel.
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(0);
  if (width <= 0 || height <= 0) return image;
  const std::vector<std::uint32_t> kernel = ShadowKernel(shadow);
  const int k = std::max<int>(size, shadow.sharpness);
  const int side = 2 * k + 1;
  // The window's outline grown by (size - sharpness): a rectangle inset from the image edge.
  const int grow = size - shadow.sharpness;
  const int left = size - grow, top = size - grow;
  const int right = size + window.width() - 1 + grow, bottom = size + window.height() - 1 + grow;
  auto put = [&](int px, int py, std::uint32_t value) {
    if (px < 0 || py < 0 || px >= width || py >= height) return;
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(py));
    // Taking the larger word keeps overlapping stamps from adding up; alpha in the top byte
    // decides most comparisons.
    line[px] = std::max(line[px], value);
  };
  auto stamp = [&](int cx, int cy) {
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) put(cx + x - k, cy + y - k, kernel[y * side + x]);
  };
  // Each stamp writes side x side pixels, so the cost grows with the perimeter times the kernel
  // area.
  for (int x = left; x <= right; ++x) {
    stamp(x, top);
    stamp(x, bottom);
  }
  for (int y = top; y <= bottom; ++y) {
    stamp(left, y);
    stamp(right, y);
  }
  const std::uint32_t full = Premultiplied(shadow.darkness, shadow.colour);
  for (int y = top + 1; y < bottom; ++y)
    for (int x = left + 1; x < right; ++x) put(x, y, full);
  // Clear where the window itself lies (shifted by the offsets), so only the outside shows.
  const int wx = size - shadow.offsetX, wy = size - shadow.offsetY;
  for (int y = std::max(wy, 0); y < std::min(wy + window.height(), height); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = std::max(wx, 0); x < std::min(wx + window.width(), width); ++x) line[x] = 0;
  }
  return image;
}

bool DesktopComposites() {
  const QString platform = QGuiApplication::platformName();
  // Wayland always composes windows.
  if (platform.startsWith(QLatin1String("wayland"))) return true;
#ifdef SELVANE_HAVE_XCB
  if (platform == QLatin1String("xcb")) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    const int dot = display.lastIndexOf('.');
    // DISPLAY ":0.1" gives screen 1; a dot before the last colon, as in "a.b:0", belongs to the
    // host name and leaves screen 0.
    if (dot > display.lastIndexOf(':')) screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // only_if_exists is 1, so the atom is not created; XCB_ATOM_NONE means no one has interned the
    // name.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A compositor owns the _NET_WM_CM_S selection while it runs.
    const bool composites = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return composites;
  }
#endif
  return false;
}

}  // namespace selvane::ui
