// The desktop program's tests: GoogleTest cases that drive real windows with
// Qt Test's input helpers, on the offscreen platform unless a display is asked for.
#include <QApplication>
#include <gtest/gtest.h>

// LeakSanitizer (sanitizer builds): memory that system libraries loaded by Qt's
// X11 and accessibility code keep for the life of the process is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
