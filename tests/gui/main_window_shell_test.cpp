/*
 * Checks that a bare MainWindowShell is titled Selvane and has a 1000 by 650 minimum size.
 */
#include <gtest/gtest.h>

#include "app/main_window_shell.h"

TEST(MainWindowShell, IsTitledAndSized) {
  selvane::app::MainWindowShell window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Selvane"));
  EXPECT_EQ(window.minimumSize(), QSize(1000, 650));
}
