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

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include "app/main_window.h"

// On a real X server the shadow and its margin appear only while a compositing
// manager runs. The test runs itself again under Xvfb, without and with xcompmgr.
TEST(WindowShadow, OnX11OnlyWithACompositingManager) {
  const QByteArray expect = qgetenv("SELVANE_EXPECT_COMPOSITOR");
  if (!expect.isEmpty()) {  // the run under Xvfb
    const bool composites = DesktopComposites();
    EXPECT_EQ(composites, expect == "1");
    selvane::app::CMainWnd window(composites);
    window.show();
    EXPECT_EQ(window.shadowMargin(), composites ? 4 : 0);
    EXPECT_EQ(window.contentsRect().size(), QSize(1000, 650));
    return;
  }
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xcompmgr").isEmpty())
    GTEST_SKIP() << "needs xvfb-run and xcompmgr to make a display";
  const QString self = QCoreApplication::applicationFilePath();
  const QString filter = "--gtest_filter=WindowShadow.OnX11OnlyWithACompositingManager";
  for (const char* expected : {"0", "1"}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("SELVANE_EXPECT_COMPOSITOR", expected);
    QProcess run;
    run.setProcessEnvironment(env);
    const QString script = QString(expected) == "1"
                               ? "xcompmgr -n & c=$!; sleep 1; \"$0\" \"$1\"; r=$?; kill $c; exit $r"
                               : "exec \"$0\" \"$1\"";
    run.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script, self, filter});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << "compositor " << expected << ":\n" << run.readAllStandardOutput().toStdString()
                                 << run.readAllStandardError().toStdString();
  }
}
