#pragma once
// The soft drop shadow around a frameless window. The shadow is painted into a
// transparent margin of the window itself, which only looks right where the
// desktop composites windows; without a compositor there is no shadow and no margin.
#include <QColor>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace selvane::ui {

struct ShadowParameters {
  std::uint8_t darkness = 150;   // 0..255
  std::uint8_t sharpness = 5;    // blur width in pixels
  std::int8_t size = 0;          // how far the shadow extends beyond the window
  std::int8_t offsetX = 5;
  std::int8_t offsetY = 5;
  std::uint32_t colour = 0;      // 0x00BBGGRR, as a COLORREF
};

// The main window's shadow.
inline constexpr ShadowParameters kMainWindowShadow{150, 5, 4, 0, 0, 0x2D2D2D};

// The (2k+1) x (2k+1) kernel, k = max(size, sharpness), row by row, each cell a
// premultiplied 0xAARRGGBB value.
std::vector<std::uint32_t> ShadowKernel(const ShadowParameters& shadow);

// The shadow of a rectangular window of the given size: an image of the window
// size plus 2 x size each way, transparent where the window itself lies.
QImage ShadowImage(QSize window, const ShadowParameters& shadow);

// True where the desktop composites windows: Wayland, or X11 with an owner of
// the _NET_WM_CM_S<screen> selection.
bool DesktopComposites();

}  // namespace selvane::ui
