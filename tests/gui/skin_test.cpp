// Layouts from the skin: the custom-control hook, included layouts, named
// controls, notifications bridged from Qt signals, timers and broken skins.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QStandardItemModel>
#include <QTreeView>

#include "app/custom_controls.h"
#include "ui/control_text.h"
#include "ui/skin_view.h"

using namespace selvane::ui;

namespace {

struct Recorder : NotificationHandler {
  std::vector<Notification> seen;
  void Notify(const Notification& n) override { seen.push_back(n); }
  bool Saw(const QString& type, const QString& sender) const {
    for (const auto& n : seen)
      if (n.type == type && n.sender == sender) return true;
    return false;
  }
};

// Points the skin at a folder for the life of the object.
struct ScopedSkinDir {
  QTemporaryDir dir;
  ScopedSkinDir() { qputenv("SELVANE_SKIN_DIR", dir.path().toUtf8()); }
  ~ScopedSkinDir() { qunsetenv("SELVANE_SKIN_DIR"); }
  void Write(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(dir.path() + "/" + name).absolutePath());
    QFile file(dir.path() + "/" + name);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
  }
};

}  // namespace

TEST(Skin, MainLayoutHasTheCustomControlsPagesAndNamedControls) {
  QWidget host;
  Recorder recorder;
  SkinView view(&host, &recorder);
  ASSERT_TRUE(view.Load("xml/skin.xml", selvane::app::CreateCustomControl));
  // Custom tags become the program's own controls; the four pages are included.
  EXPECT_TRUE(qobject_cast<selvane::app::CDiskListUI*>(view.Control("DiskList")));
  EXPECT_TRUE(qobject_cast<selvane::app::CFileTreeUI*>(view.Control("TypeTree")));
  EXPECT_TRUE(qobject_cast<selvane::app::CPaginationUI*>(view.Control("Pagination")));
  auto* pages = view.Control<QStackedWidget>("TabPage");
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->count(), 4);
  for (const char* name : {"BtnStart", "BtnScan", "BtnRecover", "BtnPrev", "BtnNext", "BtnAssist", "minbtn", "maxbtn",
                           "restorebtn", "closebtn", "ChkPhoto", "ChkMusic", "ChkVideo", "ChkOffice", "ChkArchive",
                           "ChkOther", "ChkRecoverAll", "FileList", "PreviewEdit", "LblProductName", "Label10",
                           "FileTypeOther", "ChkAllListSel", "Txt2", "BtnDeletedRecovery", "BtnDeepRecovery",
                           "BtnCreateImageMode", "TxtMainInfo", "BtnLoadImage"})
    EXPECT_TRUE(view.Control(name)) << name;
  // A name the layout lacks gives no control.
  EXPECT_EQ(view.Control("BtnLikeIt"), nullptr);
  EXPECT_EQ(view.Control<QLabel>("BtnStart"), nullptr);  // wrong kind

  // Without the hook the custom tags fall back to their base classes.
  QWidget plain;
  SkinView bare(&plain, &recorder);
  ASSERT_TRUE(bare.Load("xml/skin.xml"));
  EXPECT_TRUE(qobject_cast<QTreeView*>(bare.Control("DiskList")));
  EXPECT_FALSE(qobject_cast<selvane::app::CDiskListUI*>(bare.Control("DiskList")));
}

TEST(Skin, NotificationsFromControls) {
  QWidget host;
  Recorder recorder;
  SkinView view(&host, &recorder);
  ASSERT_TRUE(view.Load("xml/skin.xml", selvane::app::CreateCustomControl));
  host.show();
  auto* pages = view.Control<QStackedWidget>("TabPage");
  QTest::mouseClick(view.Control<QPushButton>("BtnStart"), Qt::LeftButton);
  EXPECT_TRUE(recorder.Saw("click", "BtnStart"));
  view.Control<QCheckBox>("ChkPhoto")->click();
  EXPECT_TRUE(recorder.Saw("selectchanged", "ChkPhoto"));
  QTest::mouseMove(view.Control("BtnStart"));
  pages->setCurrentIndex(0);
  view.SetTimer("PartitionListBar", 1, 5);
  // Waits for the first tick rather than a fixed time: a loaded machine may
  // not run the event loop again within a few milliseconds.
  const bool ticked = QTest::qWaitFor([&] { return recorder.Saw("timer", "PartitionListBar"); }, 5000);
  view.KillTimer("PartitionListBar", 1);
  ASSERT_TRUE(ticked);
  for (const auto& n : recorder.seen)
    if (n.type == "timer") {
      EXPECT_EQ(n.wParam, 1);
    }
  const size_t timers = recorder.seen.size();
  QTest::qWait(30);
  EXPECT_EQ(recorder.seen.size(), timers);  // killed

  // A view sends "itemselect" when its current row changes by keyboard, once per change.
  auto* list = view.Control<QTreeView>("DiskList");
  QStandardItemModel model;
  for (const char* row : {"sda", "sdb", "sdc"}) model.appendRow(new QStandardItem(row));
  list->setModel(&model);
  view.BridgeSelection(list);
  pages->setCurrentIndex(1);
  list->setFocus();
  list->setCurrentIndex(model.index(0, 0));
  QTest::keyClick(list, Qt::Key_Down);
  std::vector<std::intptr_t> rows;
  for (const auto& n : recorder.seen)
    if (n.type == "itemselect" && n.sender == "DiskList") rows.push_back(n.wParam);
  EXPECT_EQ(rows, (std::vector<std::intptr_t>{0, 1}));
}

TEST(Skin, LanguageSectionSetsTextsByControlName) {
  QWidget host;
  Recorder recorder;
  SkinView view(&host, &recorder);
  ASSERT_TRUE(view.Load("xml/skin.xml", selvane::app::CreateCustomControl));
  view.ApplySection({{"BtnStart", "Los geht's"}, {"closebtn", "Schließen"}, {"NoSuchControl", "x"},
                     {"Txt2", "{f 7}{c #316D1E}42{/c}{/f} files"}});
  EXPECT_EQ(view.Control<QPushButton>("BtnStart")->text(), "Los geht's");
  // A picture-only button takes the text as its accessible name and tool tip.
  auto* close = view.Control<QPushButton>("closebtn");
  EXPECT_EQ(close->text(), "");
  EXPECT_EQ(close->accessibleName(), "Schließen");
  EXPECT_EQ(close->toolTip(), "Schließen");
  // A markup label renders it and keeps the markup as its text.
  EXPECT_EQ(ControlText(view.Control("Txt2")), "{f 7}{c #316D1E}42{/c}{/f} files");
  EXPECT_EQ(view.Control<QLabel>("Txt2")->accessibleName(), "42 files");
}

TEST(Skin, BrokenOrMissingSkinFilesLeaveAWorkingWindow) {
  ScopedSkinDir skin;
  skin.Write("xml/broken.xml", "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"x\"><layout");
  skin.Write("xml/binary.xml", QByteArray("\x00\xff\xfe\x01garbage", 12));
  skin.Write("xml/loop.xml",
             "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"root\"><widget class=\"QWidget\" name=\"inner\">"
             "<property name=\"include\" stdset=\"0\"><string>xml/loop.xml</string></property></widget></widget></ui>");
  skin.Write("xml/image.xml",
             "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"root\"><widget class=\"QLabel\" name=\"pic\">"
             "<property name=\"image\" stdset=\"0\"><string>file='missing.png'</string></property></widget></widget></ui>");
  Recorder recorder;
  for (const char* name : {"xml/missing.xml", "xml/broken.xml", "xml/binary.xml"}) {
    QWidget host;
    SkinView view(&host, &recorder);
    EXPECT_FALSE(view.Load(name)) << name;
    EXPECT_EQ(view.Control("anything"), nullptr);
    host.show();
  }
  {
    // A layout that includes itself stops at a fixed depth.
    QWidget host;
    SkinView view(&host, &recorder);
    EXPECT_TRUE(view.Load("xml/loop.xml"));
  }
  {
    QWidget host;
    SkinView view(&host, &recorder);
    ASSERT_TRUE(view.Load("xml/image.xml"));
    EXPECT_TRUE(view.Control<QLabel>("pic")->pixmap().isNull());
  }
}
