// Previews of files found by a deep scan of the carving fixture: the pane
// (folder hint, pictures, broken pictures, bytes, players), the preparation
// window's cancel, and the preview window's stepping and recovery.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QAbstractButton>
#include <QMenu>
#include <QTest>
#include <QScrollBar>
#include <QTextEdit>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/main_window.h"
#include "app/media_players.h"
#include "app/models/file_list_model.h"
#include "app/models/result_set.h"
#include "app/models/type_tree_model.h"
#include "app/preview/pane_preview.h"
#include "app/preview/picture_view.h"
#include "app/preview/preview_display.h"
#include "app/preview/preview_data.h"
#include "app/preview/preview_process_wnd.h"
#include "app/preview/preview_wnd.h"
#include "app/scan_process_wnd.h"
#include "platform/user_folders.h"
#include "process_test_support.h"

using namespace selvane;
using namespace selvane::app;
using namespace selvane::test;
namespace fs = std::filesystem;

namespace {

// Looks the text up in the catalogue loaded by the test, so the expected values follow the
// catalogue rather than fixed wording.
QString Message(const char* key) { return ui::LanguageManager::Instance().Text("Messages", key); }

// Answers the next folder dialog with a folder.
// The same engine, reading slowly enough for a person to press a button meanwhile.
class SlowReads : public IFileRecoveryParse {
 public:
  // Forwards every call unchanged to the wrapped engine; only ReadItemData differs. It holds a
  // reference, so the wrapped engine must outlive it.
  explicit SlowReads(IFileRecoveryParse& engine) : e_(engine) {}
  ResultCode ReadItemData(const ScanLogRecord& record, std::string& tempPath, std::span<uint8_t> buffer,
                          uint32_t& size, ReadProgressCallback progress) override {
    // Each progress report is counted and held for 60 ms before the original callback runs. Its
    // answer is passed back, so a stop request from the callback still reaches the engine.
    return e_.ReadItemData(record, tempPath, buffer, size, [progress](int32_t percent, ResultCode error) {
      ++reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      return progress(percent, error);
    });
  }
  ResultCode OpenImage(const std::string& p, uint16_t id) override { return e_.OpenImage(p, id); }
  ResultCode OpenPartition(int32_t d, uint64_t f, uint64_t c, uint16_t id) override { return e_.OpenPartition(d, f, c, id); }
  ResultCode SetCallbacks(ProgressCallback p, FileProgressCallback f, int32_t s) override { return e_.SetCallbacks(p, f, s); }
  ResultCode Scan(const std::string& l) override { return e_.Scan(l); }
  ResultCode QueryFolder(const ScanLogRecord* f, uint32_t d, std::vector<ScanLogRecord>& o) override { return e_.QueryFolder(f, d, o); }
  ResultCode QueryFileCount(const ScanLogRecord* f, uint32_t d, uint32_t& c) override { return e_.QueryFileCount(f, d, c); }
  uint64_t GetRecordCount() override { return e_.GetRecordCount(); }
  ResultCode QueryFolderPath(const ScanLogRecord& r, std::string& p) override { return e_.QueryFolderPath(r, p); }
  ResultCode RecoverItem(const ScanLogRecord& r, const std::string& d, int32_t s) override { return e_.RecoverItem(r, d, s); }
  ResultCode FindFreeRun(uint64_t& s, uint64_t& c) override { return e_.FindFreeRun(s, c); }
  ResultCode SetSearchProgress(SearchProgressCallback c) override { return e_.SetSearchProgress(c); }
  ResultCode QueryCategory(const std::string& f, std::vector<ScanLogRecord>& o) override { return e_.QueryCategory(f, o); }
  ResultCode LoadAllocationBitmap() override { return e_.LoadAllocationBitmap(); }
  // Shared by all instances, and atomic because reports arrive on the worker thread while the test
  // reads the count on the UI thread.
  static inline std::atomic<int> reports{0};

 private:
  IFileRecoveryParse& e_;
};

// A media player on PATH that records its process id and arguments, then
// plays (sleeps) or fails at once.
class StubPlayer {
 public:
  // Writes a shell script named mpv into a temporary folder and puts that folder first on PATH, so
  // a player looked up by name finds the script before any real mpv.
  explicit StubPlayer(bool fails = false) {
    const std::string script = dir_ / "mpv";
    // Each start appends the shell's process id ($$) and its arguments to the calls file. exec
    // keeps that process id for sleep, so the recorded id belongs to the process that goes on
    // running; a failing stub exits with status 1 at once.
    std::ofstream(script) << "#!/bin/sh\necho \"$$ $*\" >> '" << (dir_ / "calls") << "'\n"
                          << (fails ? "exit 1\n" : "exec sleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(dir_.path().string()) + ":" + oldPath_);
  }
  ~StubPlayer() { qputenv("PATH", oldPath_); }
  std::string program() const { return dir_ / "mpv"; }
  // "<pid> <arguments>" of every start, in order.
  QStringList Calls() const {
    QFile file(QString::fromStdString(dir_ / "calls"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // SkipEmptyParts drops the empty piece after the last newline, so the list holds exactly one
    // entry per start.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  bool WaitForCalls(int count) const {
    // Polls the calls file for up to 5 s while handling events. Returns false if fewer starts were
    // recorded by then.
    return QTest::qWaitFor([&] { return Calls().size() >= count; }, 5000);
  }

 private:
  TempDir dir_;
  QByteArray oldPath_;
};

// A missing /proc entry counts as not running. The state Z after the closing parenthesis of the
// command name marks a zombie: it has ended but has not yet been reaped.
bool Running(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  return !stat.readAll().contains(") Z ");  // a zombie has ended
}

class PreviewTest : public ::testing::Test {
 protected:
  // One scan of the carving fixture serves the whole suite, and each test queries its records from
  // source_->engine. Both objects live on the heap until TearDownTestSuite.
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORMTHEME", "");
    data_ = new ScopedScanData;
    source_ = new ScanSource;
    source_->kind = ScanSource::Kind::Image;
    source_->imagePath = Fixture("carving.img");
    source_->imageNumber = 1001;
    ASSERT_FALSE(source_->imagePath.empty());
    ScopedCatalogue catalogue({{"English", EnglishTexts()}});
    // The scan runs in the scan progress window. kCloseOk together with the engine check below
    // means it finished and left an engine on the source.
    CScanProcessWnd scan(nullptr, {source_}, ScanMode::Professional);
    ASSERT_EQ(scan.Run(), ui::kCloseOk);
    ASSERT_TRUE(source_->engine);
  }
  static void TearDownTestSuite() {
    delete source_;
    delete data_;
  }

  // The carved files of an extension, in the order they were found.
  static std::vector<ScanLogRecord> Carved(const std::string& extension) {
    std::vector<ScanLogRecord> records;
    // EXPECT rather than ASSERT is used because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_EQ(source_->engine->QueryCategory("*." + extension, records), kSuccess);
    EXPECT_FALSE(records.empty()) << extension;
    return records;
  }
  EngineLookup Engine() const {
    // The pane and the preview window ask for an engine for each record. Every record here comes
    // from the one fixture scan, so the same engine is always returned.
    return [](const ScanLogRecord&) { return source_->engine.get(); };
  }
  int ShowInPane(const ScanLogRecord& record) { return pane_.Show(record); }

  static inline ScopedScanData* data_ = nullptr;
  static inline ScanSource* source_ = nullptr;
  // Members are built in declaration order: the catalogue comes before the widgets, and edit_
  // exists before pane_ takes its pointer.
  ScopedCatalogue catalogue_{{{"English", EnglishTexts()}}};
  QWidget owner_;
  QTextEdit edit_{&owner_};
  PanePreview pane_{&owner_, &edit_, Engine()};
};

}  // namespace

TEST(PreviewText, RenderBytesBreaksEvery1024BytesAndShowsZeroAsDot) {
  const struct {
    uint32_t count;
    int lines;  // "\r\n" in the text
  } cases[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {3000, 3}};
  std::vector<uint8_t> bytes(3000);
  // Every seventh byte is zero so the dot replacement is exercised; the other bytes are letters.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 7 == 0 ? 0 : 'A' + i % 26);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const QString text = RenderBytes(bytes.data(), c.count);
    // Each byte becomes one character, and each "\r\n" adds two. For 3000 bytes that is 3000 + 2 *
    // 3 = 3006.
    EXPECT_EQ(text.size(), qsizetype(c.count) + 2 * c.lines);
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), c.lines);
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype l = 0; l < lines.size(); ++l) {
      // Full lines hold 1024 characters and the last line holds the rest; for 3000 bytes the third
      // line holds 3000 - 2048 = 952.
      EXPECT_EQ(lines[l].size(), std::min<qsizetype>(1024, qsizetype(c.count) - l * 1024));
      for (qsizetype i = 0; i < lines[l].size(); ++i)
        ASSERT_EQ(lines[l][i], bytes[size_t(l * 1024 + i)] == 0 ? QChar('.') : QChar(bytes[size_t(l * 1024 + i)]));
    }
  }
  // Every byte value is one character of that value.
  const uint8_t high[] = {0x7F, 0x80, 0xE9, 0xFF};
  // Bytes above 0x7E map to the Latin-1 character of the same value. A short final line still ends
  // with "\r\n".
  EXPECT_EQ(RenderBytes(high, 4), QString::fromLatin1("\x7F\x80\xE9\xFF\r\n"));
}

// Headers that claim pictures far larger than anything a preview shows: no
// decoding is attempted, and the view shows the fallback.
// A document page in a short pane: scaled to the pane's width (never wider, so
// no sideways scrolling) and read by scrolling down; fitting the whole view
// would shrink it to a stamp.
TEST(PreviewPicture, PagesFitTheWidthAndScrollWherePicturesFitTheView) {
  QImage page(850, 1100, QImage::Format_RGB32);
  page.fill(Qt::white);
  for (const PictureSize size : {PictureSize::FitToWidth, PictureSize::FitToView}) {
    QTextEdit edit;
    edit.resize(400, 200);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    // The page is 850 x 1100 and the editor 400 x 200. Each picture-size mode gets a fresh editor.
    ASSERT_TRUE(ShowPicture(&edit, page, "fallback", size));
    // Lets layout and scroll bars settle before the shown size is read.
    QCoreApplication::processEvents();
    QSize shown;
    ASSERT_TRUE(HasPicture(&edit, &shown));
    const QSize view = edit.viewport()->size();
    EXPECT_LE(shown.width(), view.width());
    if (size == PictureSize::FitToWidth) {
      // The 40-pixel slack allows for document margins and for the vertical scroll bar taking room
      // in the viewport.
      EXPECT_GE(shown.width(), view.width() - 40) << "as wide as the pane";
      // Scaling 850 down to about 400 wide makes the page about 517 tall, which is more than the
      // view, so the vertical scroll bar gets a range.
      EXPECT_GT(shown.height(), view.height());
      EXPECT_GT(edit.verticalScrollBar()->maximum(), 0);
      EXPECT_EQ(edit.verticalScrollBar()->value(), 0) << "read from the top";
      EXPECT_EQ(edit.horizontalScrollBar()->maximum(), 0);
    } else {
      // FitToView limits both sides, so the page is shrunk until its height fits the view.
      EXPECT_LE(shown.height(), view.height());
    }
  }
}

TEST(PreviewPicture, HostileHeadersEndInTheFallbackAtOnce) {
  QImage small(8, 8, QImage::Format_RGB32);
  small.fill(Qt::red);
  // Encodes the 8 x 8 red picture into memory in the given format. The result is the base of each
  // hostile file.
  auto encode = [&](const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, format);
    return bytes;
  };
  auto be16 = [](QByteArray& b, qsizetype at, uint16_t v) {
    b[at] = char(v >> 8), b[at + 1] = char(v);
  };
  auto be32 = [](QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
  };
  // A JPEG whose frame header claims 65,535 x 65,535 pixels (the format's largest).
  QByteArray jpeg = encode("JPG");
  // Finds the baseline frame marker FF C0. After it come a 2-byte length and a 1-byte precision,
  // so the height sits at +5 and the width at +7, both big-endian.
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  ASSERT_GT(sof, 0);
  be16(jpeg, sof + 5, 0xFFFF);
  be16(jpeg, sof + 7, 0xFFFF);
  // A PNG whose header claims 100,000 x 100,000 pixels, with a valid checksum.
  QByteArray png = encode("PNG");
  // After the 8-byte PNG signature, the IHDR chunk has its length at 8, its type at 12, the width
  // at 16 and the height at 20.
  be32(png, 16, 100000);
  be32(png, 20, 100000);
  uint32_t crc = 0xFFFFFFFFu;
  // Recomputes the standard CRC-32 bit by bit over the chunk type and data (bytes 12 to 28). The
  // decoder then cannot reject the file on its checksum and has to judge the claimed size itself.
  for (qsizetype i = 12; i < 29; ++i) {
    crc ^= uint8_t(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  // The complemented CRC goes at 29, right after the 13 data bytes.
  be32(png, 29, ~crc);

  TempDir dir;
  for (const auto& [name, bytes] : {std::pair{"hostile.jpg", jpeg}, std::pair{"hostile.png", png}}) {
    SCOPED_TRACE(name);
    QFile file(QString::fromStdString(dir / name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QElapsedTimer timer;
    timer.start();
    const QImage picture = DecodePicture(file.fileName());
    EXPECT_TRUE(picture.isNull());
    // The 3-second limit catches an attempt to decode the claimed size instead of giving up on it.
    EXPECT_LT(timer.elapsed(), 3000);
    QTextEdit edit;
    // With a null picture, ShowPicture returns false and leaves only the fallback text.
    EXPECT_FALSE(ShowPicture(&edit, picture, "fallback"));
    EXPECT_EQ(edit.toPlainText().trimmed(), "fallback");
    EXPECT_FALSE(HasPicture(&edit));
  }
  // The unchanged small picture decodes.
  QFile file(QString::fromStdString(dir / "small.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(encode("PNG"));
  file.close();
  // The same encoder output, unchanged, decodes, so the failures above come from the edited sizes.
  EXPECT_EQ(DecodePicture(file.fileName()).size(), QSize(8, 8));
}

TEST_F(PreviewTest, FolderRowShowsTheFolderHintOnly) {
  ScanLogRecord folder;
  folder.IsFolder = 1;
  folder.SetName("Fotos");
  // A folder gives 0 rather than kCloseOk, and only the hint MSG0904 is shown.
  EXPECT_EQ(ShowInPane(folder), 0);
  EXPECT_EQ(edit_.toPlainText().trimmed(), Message("MSG0904"));
  EXPECT_FALSE(HasPicture(&edit_));
}

TEST_F(PreviewTest, PicturesAreDrawnAndBrokenOnesShowTheHint) {
  // tmp.jpg in the scan log root is the copy a picture is read through. Its absence is checked
  // after each format.
  const std::string tmpJpg = ScanLogRoot() + "/tmp.jpg";
  for (const char* extension : {"jpg", "png", "gif", "bmp", "tif"}) {
    SCOPED_TRACE(extension);
    const ScanLogRecord record = Carved(extension).front();
    ASSERT_EQ(ShowInPane(record), ui::kCloseOk);
    QSize shown;
    EXPECT_TRUE(HasPicture(&edit_, &shown));
    EXPECT_GT(shown.width(), 2);
    EXPECT_FALSE(fs::exists(tmpJpg)) << "the copy is deleted once the picture is shown";
  }
  // The data of a JPEG record moved onto sectors that hold no picture.
  ScanLogRecord broken = Carved("jpg").front();
  // Sector 0 keeps the record's name and size but reads other data, so decoding fails and the pane
  // shows MSG0905.
  broken.LocationSector = 0;
  ASSERT_EQ(ShowInPane(broken), ui::kCloseOk);
  EXPECT_FALSE(HasPicture(&edit_));
  EXPECT_EQ(edit_.toPlainText().trimmed(), Message("MSG0905"));
}

TEST_F(PreviewTest, FilesOfNoPreviewListAreReadIntoMemoryAndShownAsBytes) {
  const ScanLogRecord ttf = Carved("ttf").front();
  PreviewData data;
  // A font stays in memory: there is no temporary file, the kind is Bytes, and the whole file is
  // read.
  ASSERT_EQ(PreparePreview(&owner_, source_->engine.get(), ttf, data), ui::kCloseOk);
  EXPECT_TRUE(data.tempPath.empty());
  EXPECT_EQ(data.kind, PreviewKind::Bytes);
  ASSERT_EQ(data.size, ttf.FileSize);
  const QString text = RenderBytes(data.data.data(), data.size);
  // One "\r\n" for each started block of 1024 bytes, that is the size divided by 1024 rounded up,
  // at two characters each.
  ASSERT_EQ(text.size(), qsizetype(data.size) + 2 * qsizetype((data.size + 1023) / 1024));
  for (uint32_t i = 0; i < data.size; ++i) {
    // Each full line before byte i adds two characters. For example, byte 1024 lands at 1026 and
    // byte 2048 at 2052.
    const qsizetype at = qsizetype(i) + 2 * qsizetype(i / 1024);
    ASSERT_EQ(text[at], data.data[i] == 0 ? QChar('.') : QChar(data.data[i])) << i;
    if (i % 1024 == 1023) {
      ASSERT_EQ(text.mid(at + 1, 2), "\r\n") << i;
    }
  }

  ASSERT_EQ(ShowInPane(ttf), ui::kCloseOk);
  EXPECT_FALSE(HasPicture(&edit_));
  // GE rather than EQ, because the pane's text also holds the line breaks.
  EXPECT_GE(edit_.toPlainText().size(), qsizetype(ttf.FileSize));
}

// Converted in the worker: documents and archives as text, a PDF as the picture of its first page.
TEST_F(PreviewTest, DocumentsArchivesAndPdfPagesAreConvertedInTheWorker) {
  const struct {
    const char* extension;
    PreviewKind kind;
  } cases[] = {{"docx", PreviewKind::Text}, {"xlsx", PreviewKind::Text}, {"zip", PreviewKind::Text},
               {"pdf", PreviewKind::Picture}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const ScanLogRecord record = Carved(c.extension).front();
    PreviewData data;
    ASSERT_EQ(PreparePreview(&owner_, source_->engine.get(), record, data), ui::kCloseOk);
    EXPECT_EQ(data.kind, c.kind);
    ASSERT_EQ(ShowInPane(record), ui::kCloseOk);
    // Only the PDF yields a picture. The text kinds must show exactly the text the worker
    // converted.
    EXPECT_EQ(HasPicture(&edit_), c.kind == PreviewKind::Picture);
    if (c.kind == PreviewKind::Text) {
      EXPECT_EQ(edit_.toPlainText().trimmed(), data.text.trimmed());
    }
  }
  // Checked once after the loop, after the PDF case has shown its page.
  EXPECT_FALSE(fs::exists(ScanLogRoot() + "/tmp.jpg")) << "the page's picture goes with the preview";
}

TEST_F(PreviewTest, DocumentsWithoutAConverterShowTheirFirstBytes) {
  const ScanLogRecord ppt = Carved("ppt").front();
  // The file must be larger than the limit, so a byte fallback of exactly kDocumentFallbackBytes
  // shows that it was cut.
  ASSERT_GT(ppt.FileSize, kDocumentFallbackBytes);
  PreviewData data;
  ASSERT_EQ(PreparePreview(&owner_, source_->engine.get(), ppt, data), ui::kCloseOk);
  EXPECT_TRUE(data.isDocument);
  // Which branch runs depends on whether a converter is available on the machine; both results are
  // accepted.
  if (data.kind == PreviewKind::Bytes) EXPECT_EQ(data.size, kDocumentFallbackBytes);
  else EXPECT_EQ(data.kind, PreviewKind::Text) << "a converter that worked";
}

TEST_F(PreviewTest, MediaStartsAPlayerAndTheNextMediaPreviewEndsOnlyThatPlayer) {
  StubPlayer stub;
  QProcess stranger;  // the user's own player of the same name
  // This start is the stub's first recorded call, so entry 1 is the player the pane starts.
  stranger.start(QString::fromStdString(stub.program()), {"song.mp3"});
  ASSERT_TRUE(stranger.waitForStarted());
  ASSERT_TRUE(stub.WaitForCalls(1));

  ASSERT_EQ(ShowInPane(Carved("mp3").front()), ui::kCloseOk);
  ASSERT_TRUE(stub.WaitForCalls(2));
  // A call line is "<pid> <arguments>". Split on spaces, element 0 is the process id and the rest
  // are the arguments.
  const QStringList first = stub.Calls()[1].split(' ');
  const std::string tmpAvi = ScanLogRoot() + "/tmp.avi";
  EXPECT_TRUE(first.contains(QString::fromStdString(tmpAvi))) << stub.Calls()[1].toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(tmpAvi.c_str(), &st), 0) << "the player's file stays while it plays";
  // Only the owner may read or write the temporary media file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const pid_t firstPid = first[0].toInt();
  EXPECT_TRUE(Running(firstPid));

  ASSERT_EQ(ShowInPane(Carved("wav").front()), ui::kCloseOk);
  ASSERT_TRUE(stub.WaitForCalls(3));
  // The second media preview ends the first player. The wait allows up to 5 s for the process to
  // go.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Running(firstPid); }, 5000)) << "the first player is ended";
  const pid_t secondPid = stub.Calls()[2].split(' ')[0].toInt();
  EXPECT_TRUE(Running(secondPid));
  EXPECT_EQ(stranger.state(), QProcess::Running) << "a player this program did not start stays";
  // Ends the remaining player, then stranger is killed, so no stub process outlives the test.
  MediaPlayers::Instance().EndAll();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Running(secondPid); }, 5000));
  stranger.kill();
  stranger.waitForFinished();
}

TEST_F(PreviewTest, PlayerThatFailsAtOnceGivesTheMessage) {
  StubPlayer failing(true);
  QString shown;
  // Armed before the preview, because the failure shows up only after the stub exits. The message
  // may therefore appear some time after ShowInPane returns.
  WhenModalNamed("UIMessageBox", [&](QWidget* box) {
    shown = box->findChild<QLabel*>("message")->text();
    Click(box, "okbtn");
  });
  ASSERT_EQ(ShowInPane(Carved("mp3").front()), ui::kCloseOk);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
  EXPECT_EQ(shown, Message("MSG1207"));
}

// The cancel question holds the worker at its next report; No goes on, Yes stops.
TEST_F(PreviewTest, CancelQuestionPausesTheReadAndYesStopsIt) {
  SlowReads slow(*source_->engine);
  const ScanLogRecord record = Carved("jpg").back();  // the largest, read in several pieces
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    PreviewData data;
    int reportsWhileAsked = -1;
    // The outer handler runs when the preparation window opens. It arms the inner handler before
    // pressing CancelBtn, whose question box is the next modal window.
    WhenModalNamed("UIPreviewProcessWnd", [&](QWidget* window) {
      WhenModalNamed("UIMessageBox", [&](QWidget* box) {
        const int before = SlowReads::reports;
        // At 60 ms per report, 400 ms would allow about six reports if the worker kept reading. At
        // most one, already under way, is accepted.
        QTest::qWait(400);
        reportsWhileAsked = SlowReads::reports - before;
        // okbtn answers Yes and stops the read. cancelbtn answers No, and the read goes on to a
        // complete picture.
        Click(box, stop ? "okbtn" : "cancelbtn");
      });
      Click(window, "CancelBtn");
    });
    CPreviewProcessWnd window(&owner_, &slow, record, data, false);
    // Yes ends the window with kCloseCancel; No lets the read finish with kCloseOk.
    EXPECT_EQ(window.Run(), stop ? ui::kCloseCancel : ui::kCloseOk);
    EXPECT_LE(reportsWhileAsked, 1) << "the worker waits while the question is open";
    // The value stays at -1 if the question box never opened.
    EXPECT_GE(reportsWhileAsked, 0) << "the question was asked";
    if (!stop) {
      EXPECT_FALSE(data.picture.isNull());
    }
  }
}

TEST_F(PreviewTest, PreviewWindowStepsThroughPicturesAndRecoversTheOneShown) {
  const std::vector<ScanLogRecord> jpgs = Carved("jpg");
  ASSERT_GE(jpgs.size(), 3u);
  const ScanLogRecord png = Carved("png").front(), ttf = Carved("ttf").front();
  // The font sits between two pictures, so stepping has to pass over a record that gives no
  // picture.
  const std::vector<ScanLogRecord> list{jpgs[0], ttf, jpgs[1], png, jpgs[2]};
  auto data = std::make_unique<PreviewData>();
  ASSERT_EQ(PreparePreview(&owner_, source_->engine.get(), jpgs[0], *data), ui::kCloseOk);
  // The window takes the data prepared for the first record. list sets the order in which Step
  // moves.
  CPreviewWnd window(&owner_, std::move(data), list, Engine(), {source_});
  const TempDir out;
  WhenModalNamed("UIPreviewWnd", [&](QWidget*) {
    auto* edit = window.findChild<QTextEdit*>("PreviewEdit");
    QSize shown;
    EXPECT_TRUE(HasPicture(edit, &shown));
    // In this window the picture is shown at its own size, unlike the pane, which scales it.
    EXPECT_EQ(shown, window.data().picture.size()) << "full size";
    EXPECT_FALSE(window.Step(-1)) << "no picture before the first";
    const std::vector<ScanLogRecord> expected{jpgs[1], png, jpgs[2]};
    // From jpgs[0], each Step(+1) lands on the next picture and passes over the font on the way to
    // jpgs[1].
    for (const ScanLogRecord& next : expected) {
      EXPECT_TRUE(window.Step(+1));
      EXPECT_TRUE(SameRecord(window.data().record, next)) << window.data().record.NameView();
      EXPECT_EQ(window.findChild<QLabel*>("FileName")->text(), RecordName(next));
      EXPECT_TRUE(HasPicture(edit));
    }
    // Already on the last picture, so the record must stay jpgs[2].
    Click(&window, "NextBtn");  // on the last picture: nothing happens
    EXPECT_TRUE(SameRecord(window.data().record, jpgs[2]));
    EXPECT_TRUE(window.Step(-1));
    EXPECT_TRUE(SameRecord(window.data().record, png)) << "back over the font";

    // The recovery of the picture shown: one file below its category folder.
    ChooseFolderWhenAsked(QString::fromStdString(out.path().string()));
    WhenModalNamed("UIRecoverProcessWnd", [](QWidget* recovery) {
      // FinishBtn only becomes visible when recovery ends, so a 20 ms timer owned by the recovery
      // window polls for it. The timer is deleted with that window.
      auto* poll = new QTimer(recovery);
      QObject::connect(poll, &QTimer::timeout, recovery, [recovery] {
        if (auto* finish = recovery->findChild<QWidget*>("FinishBtn"); finish && finish->isVisible()) Click(recovery, "FinishBtn");
      });
      poll->start(20);
    });
    Click(&window, "RecoveryBtn");
    // CancelBtn closes the preview window, which makes Run return kCloseCancel.
    Click(&window, "CancelBtn");
  });
  EXPECT_EQ(window.Run(), ui::kCloseCancel);
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(out.path()))
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), out.path()));
  ASSERT_EQ(written.size(), 1u);
  // The single file belongs to the png, the record shown when RecoveryBtn was pressed, not the
  // first picture.
  EXPECT_EQ(written[0], fs::path("photo") / std::string(png.NameView()));
}

// The stale files of an earlier run go; scan folders and the history stay.
TEST_F(PreviewTest, StalePreviewFilesAreRemovedAtTheNextStart) {
  const fs::path root = ScanLogRoot();
  fs::create_directories(root / "7");
  for (const char* name : {"tmp.jpg", "tmp.avi", "Brief.docx", "Sicherung.zip", "config", "7/scan.log"})
    std::ofstream(root / name) << "x";
  // A link to a system file: removing it must remove the link and leave the target in place.
  fs::create_symlink("/etc/passwd", root / "Link.pdf");
  // Five entries match: the two tmp files, the docx, the zip and the link. config and the scan
  // folder 7 stay.
  EXPECT_EQ(RemoveStalePreviewFiles(), 5);
  for (const char* gone : {"tmp.jpg", "tmp.avi", "Brief.docx", "Sicherung.zip", "Link.pdf"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
  EXPECT_TRUE(fs::exists(root / "config"));
  EXPECT_TRUE(fs::exists(root / "7/scan.log"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  // Removes what this test left behind, so the shared scan log root does not carry it into other
  // tests.
  fs::remove(root / "config");
  fs::remove_all(root / "7");
}

// The result page of the main window with the bundled demo image.
TEST(PreviewOnTheResultPage, RowsPreviewInThePaneAndOpenThePreviewWindow) {
  TempDir dir;
  FakeSysfs sysfs(dir.path() / "sys");
  // Points the data folder into the temporary folder; it is unset again at the end of the test.
  qputenv("SELVANE_DATA_DIR", QByteArray::fromStdString(dir / "data"));
  qputenv("QT_QPA_PLATFORMTHEME", "");
  ScopedCatalogue catalogue({{"English", EnglishTexts()}});
  const std::string image = dir / "demo.img";
  // Unpacks the bundled demo image with xz into the temporary folder. 0 means the shell pipeline
  // succeeded.
  ASSERT_EQ(QProcess::execute("sh", {"-c", QString::fromStdString("xz -dc '" SELVANE_SAMPLES_DIR "/demo.img.xz' > '" + image + "'")}), 0);

  CMainWnd window(false);
  window.resize(1000, 650);
  window.show();
  // Deep recovery is chosen before the image source is added and the scan is started.
  QTest::mouseClick(window.Control<QAbstractButton>("BtnDeepRecovery"), Qt::LeftButton);
  ASSERT_TRUE(window.AddImageSource(QString::fromStdString(image)));
  QSignalSpy shown(&window, &CMainWnd::resultsShown);
  QTest::mouseClick(window.Control<QAbstractButton>("BtnScan"), Qt::LeftButton);
  // The spy exists before BtnScan is clicked, so a signal sent during the click is already
  // counted. Otherwise the test waits up to 30 s.
  ASSERT_TRUE(shown.count() > 0 || shown.wait(30000));

  auto* tree = window.Control<QTreeView>("TypeTree");
  auto* list = window.Control<QTreeView>("FileList");
  auto* pane = window.Control<QTextEdit>("PreviewEdit");
  ASSERT_TRUE(tree && list && pane);
  EXPECT_GE(pane->width(), 200) << "the pane fits beside the list at the smallest size";
  // Lists the type of an extension and returns the row of its first file.
  auto rowOf = [&](const std::string& extension) -> QModelIndex {
    TypeTreeModel& types = window.typeTree();
    // Walks every type under every category. Making a type current fills the file list, which is
    // searched for the first record with that lower-case extension. Returns an invalid index if no
    // type holds one.
    for (int c = 0; c < types.rowCount(); ++c)
      for (int t = 0; t < types.rowCount(types.index(c, 0)); ++t) {
        tree->setCurrentIndex(types.index(t, 0, types.index(c, 0)));
        FileListModel& files = window.fileList();
        for (int r = 0; r < files.rowCount(); ++r)
          if (LowerExtension(window.results().store().Record(files.StoreRow(r)).NameView()) == extension)
            return files.index(r, FileListModel::FileName);
      }
    return {};
  };

  const QModelIndex jpg = rowOf("jpg");
  ASSERT_TRUE(jpg.isValid());
  // Making a row current previews it in the pane.
  list->setCurrentIndex(jpg);
  EXPECT_TRUE(HasPicture(pane));
  const QModelIndex txt = rowOf("txt");
  ASSERT_TRUE(txt.isValid());
  list->setCurrentIndex(txt);
  EXPECT_FALSE(HasPicture(pane));
  EXPECT_FALSE(pane->toPlainText().trimmed().isEmpty()) << "a text file shows its bytes";

  // A double click and the context menu's "Preview" open the preview window.
  const QModelIndex picture = rowOf("jpg");
  list->setCurrentIndex(picture);
  int windows = 0;
  auto closeWindow = [&](QWidget* preview) {
    ++windows;
    EXPECT_TRUE(HasPicture(preview->findChild<QTextEdit*>("PreviewEdit")));
    Click(preview, "CancelBtn");
  };
  WhenModalNamed("UIPreviewWnd", closeWindow);
  // The signal is emitted directly. The armed handler checks the window's picture and closes it
  // with CancelBtn.
  emit list->doubleClicked(picture);
  EXPECT_TRUE(QTest::qWaitFor([&] { return windows == 1; }, 5000));

  WhenModalNamed("UIPreviewWnd", closeWindow);
  // The context menu runs its own event loop while it is open, so the timer fires inside that loop
  // to pick MenuPreview and press Return.
  QTimer::singleShot(50, [&] {
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    auto* menu = qobject_cast<QMenu*>(popup);
    ASSERT_NE(menu, nullptr);
    auto* preview = menu->findChild<QAction*>("MenuPreview");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->text(), "Preview");
    menu->setActiveAction(preview);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // Asks for the context menu at the centre of the picture row; choosing Preview there is expected
  // to open the second preview window.
  emit list->customContextMenuRequested(list->visualRect(picture).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return windows == 2; }, 5000));
  qunsetenv("SELVANE_DATA_DIR");
}
