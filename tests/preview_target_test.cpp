// Where a preview reads a found file to: the one choice every engine makes.
#include "engine/preview_target.h"

#include <gtest/gtest.h>

#include <string>

namespace selvane {
namespace {

TEST(PreviewTarget, FollowsTheFileTypeAndThePathLimit) {
  const std::string root = "/state/ScanLog";
  const std::string longest(kPreviewPathLimit - 1 - root.size() - 1 - 4, 'x');  // root + "/" + name + ".doc" = 259
  struct Case {
    std::string name, target;
  };
  const Case cases[] = {
      {"a.MP3", root + "/tmp.avi"},
      {"clip.mkv", root + "/tmp.avi"},
      {"Photo.JPG", root + "/tmp.jpg"},
      {"report.docx", root + "/report.docx"},
      {longest + ".doc", root + "/" + longest + ".doc"},
      {longest + "x.doc", ""},  // 260 bytes: read into memory
      {"notes.bin", ""},
      {"noextension", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreviewTargetPath(c.name, root), c.target);
  }
}

}  // namespace
}  // namespace selvane
