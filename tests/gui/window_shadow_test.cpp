// The shadow's kernel against its formula, and the drawn shadow.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/window_shadow.h"

using namespace selvane::ui;

TEST(WindowShadow, KernelFollowsTheFormula) {
  const ShadowParameters cases[] = {
      kMainWindowShadow,                  // darkness 150, sharpness 5, size 4, colour 0x2D2D2D
      {150, 5, 0, 5, 5, 0},               // the defaults
      {200, 2, 6, 0, 0, 0x0000FF},        // a solid core: size beyond sharpness, red
      {255, 0, 3, 0, 0, 0x123456},
  };
  for (const ShadowParameters& s : cases) {
    const int k = std::max<int>(s.size, s.sharpness);
    const int solid = s.sharpness >= s.size ? 0 : s.size - s.sharpness;
    const auto kernel = ShadowKernel(s);
    ASSERT_EQ(kernel.size(), size_t((2 * k + 1) * (2 * k + 1)));
    for (int y = -k; y <= k; ++y) {
      for (int x = -k; x <= k; ++x) {
        const double d = std::sqrt(double(x * x + y * y));
        unsigned alpha = d < solid ? s.darkness : d <= k ? unsigned((1 - (d - solid) / (s.sharpness + 1)) * s.darkness) : 0;
        const unsigned r = s.colour & 0xFF, g = (s.colour >> 8) & 0xFF, b = (s.colour >> 16) & 0xFF;
        const std::uint32_t expected = alpha << 24 | (r * alpha / 255) << 16 | (g * alpha / 255) << 8 | (b * alpha / 255);
        EXPECT_EQ(kernel[(y + k) * (2 * k + 1) + x + k], expected) << "x " << x << " y " << y;
      }
    }
  }
  // Spot values of the main window's kernel: centre full darkness, corner zero.
  const auto kernel = ShadowKernel(kMainWindowShadow);
  EXPECT_EQ(kernel[5 * 11 + 5], 150u << 24 | 26u << 16 | 26u << 8 | 26u);
  EXPECT_EQ(kernel[0], 0u);
}

TEST(WindowShadow, ImageLeavesTheWindowClearAndFadesOutward) {
  const QImage image = ShadowImage(QSize(100, 60), kMainWindowShadow);
  ASSERT_EQ(image.size(), QSize(108, 68));
  EXPECT_EQ(qAlpha(image.pixel(54, 34)), 0);  // the window itself
  EXPECT_EQ(qAlpha(image.pixel(4, 4)), 0);
  const int nearEdge = qAlpha(image.pixel(54, 3)), farEdge = qAlpha(image.pixel(54, 0));
  EXPECT_GT(nearEdge, farEdge);
  EXPECT_GT(farEdge, 0);
  EXPECT_LE(nearEdge, 150);
  // Degenerate sizes do not crash.
  EXPECT_FALSE(ShadowImage(QSize(0, 0), kMainWindowShadow).isNull());
}

TEST(WindowShadow, NoCompositorOffscreen) { EXPECT_FALSE(DesktopComposites()); }
