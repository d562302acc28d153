// The preview's document converters on real packages written with libarchive,
// real PDFs written with Qt's PDF writer, and hostile inputs of each kind.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QThread>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <typeinfo>

#include "app/preview/converters.h"
#include "app/preview/office_text.h"
#include "support/test_support.h"

namespace selvane::app {
namespace {

using test::TempDir;

// One archive entry; a folder entry is written with size 0 and no data.
struct Member {
  std::string name;
  QByteArray data;
  bool folder = false;
};

// A ZIP (or, with a filter, a compressed tar) written by libarchive.
void WriteArchive(const QString& path, const std::vector<Member>& members, bool tarGz = false) {
  // tarGz picks a restricted pax tar with a gzip filter, otherwise a ZIP. Every entry gets the
  // same fixed mtime and fixed permissions.
  archive* a = archive_write_new();
  if (tarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  } else {
    archive_write_set_format_zip(a);
  }
  // A failed ASSERT in a void helper only returns from the helper; the calling test goes on and
  // fails later at its own checks.
  ASSERT_EQ(archive_write_open_filename(a, path.toLocal8Bit().constData()), ARCHIVE_OK);
  for (const Member& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, m.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, m.folder ? 0755 : 0644);
    // The size is set before the header is written because the header carries it; folders get no
    // data call.
    archive_entry_set_size(entry, m.folder ? 0 : m.data.size());
    archive_entry_set_mtime(entry, 1700000000, 0);
    archive_write_header(a, entry);
    if (!m.folder) archive_write_data(a, m.data.constData(), static_cast<size_t>(m.data.size()));
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Prepends a UTF-8 XML declaration to the body and returns the bytes as UTF-8.
QByteArray Xml(const QString& body) { return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body).toUtf8(); }

// Namespace declarations pasted into the root elements of the generated parts, one for each
// package kind.
const QString kW = QStringLiteral("xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"");
const QString kA = QStringLiteral("xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"");
const QString kP = QStringLiteral("xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"");
const QString kR = QStringLiteral("xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"");
const QString kS = QStringLiteral("xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"");
const QString kRels = QStringLiteral("xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"");
const QString kOdf =
    QStringLiteral("xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"");

// A minimal Word package: a content types part and word/document.xml, nothing else.
std::vector<Member> Docx(const QByteArray& documentXml) {
  return {{"[Content_Types].xml", Xml(QStringLiteral("<Types/>"))}, {"word/document.xml", documentXml}};
}

// Each paragraph text is escaped, so "&" is stored as "&amp;" and must read back as "&" in the
// test below.
QByteArray WordDocument(const QStringList& paragraphs) {
  QString body;
  for (const QString& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p.toHtmlEscaped() + "</w:t></w:r></w:p>";
  return Xml("<w:document " + kW + "><w:body>" + body + "</w:body></w:document>");
}

// 25 slides whose presentation order is the reverse of their part numbers.
std::vector<Member> Pptx(int slides) {
  // Slide parts are made from the highest number down, so the sldIdLst and its relationships list
  // slide 25 first; id is 255 plus the number and rIdN points at slideN.xml.
  std::vector<Member> members;
  QString ids, rels;
  for (int n = slides; n >= 1; --n) {
    ids += QStringLiteral("<p:sldId id=\"%1\" r:id=\"rId%2\"/>").arg(255 + n).arg(n);
    rels += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"slide\" Target=\"slides/slide%1.xml\"/>").arg(n);
    members.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml",
                       Xml("<p:sld " + kP + " " + kA + "><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Slide " +
                           QString::number(n) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>")});
  }
  // The converter must follow this list and its relationships rather than the part numbers to get
  // the reverse order.
  members.push_back({"ppt/presentation.xml", Xml("<p:presentation " + kP + " " + kR + "><p:sldIdLst>" + ids +
                                                 "</p:sldIdLst></p:presentation>")});
  members.push_back({"ppt/_rels/presentation.xml.rels", Xml("<Relationships " + kRels + ">" + rels + "</Relationships>")});
  return members;
}

// A 30 x 30 sheet: even columns as shared strings, odd columns inline or numbers.
std::vector<Member> Xlsx() {
  // Shared string indexes are handed out in the order the even cells appear, matching the order of
  // the si elements in strings.
  QString rows, strings;
  int shared = 0;
  for (int r = 1; r <= 30; ++r) {
    rows += QStringLiteral("<row r=\"%1\">").arg(r);
    for (int c = 1; c <= 30; ++c) {
      // Column references go "A" to "Z" and then "AA" to "AD": c = 27 gives "AA" and c = 30 gives
      // "AD".
      const QString ref = (c <= 26 ? QString(QChar(u'A' + c - 1)) : QStringLiteral("A") + QChar(u'A' + c - 27)) + QString::number(r);
      const QString value = QStringLiteral("R%1C%2").arg(r).arg(c);
      if (c % 2 == 0) {
        strings += "<si><t>" + value + "</t></si>";
        rows += QStringLiteral("<c r=\"%1\" t=\"s\"><v>%2</v></c>").arg(ref).arg(shared++);
      } else {
        rows += QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(ref, value);
      }
    }
    rows += "</row>";
  }
  // The workbook's relationship rId7 points at first.xml, while sheet1.xml holds "wrong sheet", so
  // reading the right sheet requires following the relationship. sharedStrings.xml stays last
  // because the hostile-input test replaces members.back().
  return {{"xl/workbook.xml", Xml("<workbook " + kS + " " + kR + "><sheets><sheet name=\"One\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>")},
          {"xl/_rels/workbook.xml.rels", Xml("<Relationships " + kRels + "><Relationship Id=\"rId7\" Type=\"worksheet\" Target=\"worksheets/first.xml\"/></Relationships>")},
          {"xl/worksheets/sheet1.xml", Xml("<worksheet " + kS + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong sheet</t></is></c></row></sheetData></worksheet>")},
          {"xl/worksheets/first.xml", Xml("<worksheet " + kS + "><sheetData>" + rows + "</sheetData></worksheet>")},
          {"xl/sharedStrings.xml", Xml("<sst " + kS + ">" + strings + "</sst>")}};
}

// An ODF package with a mimetype member first, followed by content.xml wrapping the given body.
std::vector<Member> Odf(const char* mimetype, const QString& body) {
  return {{"mimetype", QByteArray(mimetype)},
          {"content.xml", Xml("<office:document-content " + kOdf + "><office:body>" + body + "</office:body></office:document-content>")}};
}

// The expected text for the top-left part of a sheet: cells joined by tabs and every row ending
// with a newline, so Grid(10, 10) has ten lines.
QString Grid(int rows, int columns) {
  QString text;
  for (int r = 1; r <= rows; ++r) {
    QStringList cells;
    for (int c = 1; c <= columns; ++c) cells << QStringLiteral("R%1C%2").arg(r).arg(c);
    text += cells.join(u'\t') + u'\n';
  }
  return text;
}

// Writes bytes as the whole of a file; false when it cannot be written.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A short write counts as a failure, just like a failed open.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class DocumentViewTest : public ::testing::Test {
 protected:
  // Joins a file name to the temporary directory.
  QString Path(const char* name) const { return QString::fromStdString(dir / name); }
  int Convert(const QString& path, QString& text) {
    // The view is chosen by the lower-cased suffix and is given the temporary directory, which is
    // where the PDF tests look for tmp.jpg; -1 means no view exists for the suffix.
    auto view = CreateDocumentView(QFileInfo(path).suffix().toLower(), QString::fromStdString(dir.path().string()));
    if (!view) return -1;
    return view->Convert(path, text);
  }
  TempDir dir;
};

TEST(CreateDocumentViewTest, ListsAreTriedInOrder) {
  struct Case { const char* extension; const std::type_info* type; };
  const Case cases[] = {
      {"doc", &typeid(CWord)},  {"rtf", &typeid(CWord)},  {"odt", &typeid(CWord)},  {"dotm", &typeid(CWord)},
      {"pps", &typeid(CPPT)},   {"odp", &typeid(CPPT)},   {"xlsm", &typeid(CExcel)}, {"csv", &typeid(CExcel)},
      {"ods", &typeid(CExcel)}, {"msg", &typeid(CExcel)}, {"pdf", &typeid(CPDF)},    {"7z", &typeid(CZIP)},
      {"iso", &typeid(CZIP)},   {"jpg", nullptr},         {"txt", nullptr},          {"", nullptr},
      {"do", nullptr},  // a part of a listed extension is not listed
  };
  for (const Case& c : cases) {
    auto view = CreateDocumentView(QString::fromLatin1(c.extension), QStringLiteral("/tmp"));
    if (!c.type) {
      EXPECT_EQ(view, nullptr) << c.extension;
    } else {
      ASSERT_NE(view, nullptr) << c.extension;
      // Compares the view's type_info with the expected class exactly.
      EXPECT_EQ(typeid(*view), *c.type) << c.extension;
    }
  }
}

TEST_F(DocumentViewTest, WordPackagesGiveTheDocumentsBeginning) {
  QStringList paragraphs;
  // The 100 paragraphs run to over 3,000 characters, and the text is expected to stop at exactly
  // kDocumentChars, so the cap must cut it; paragraphs are separated by newlines.
  for (int i = 0; i < 100; ++i) paragraphs << QStringLiteral("Paragraph %1 says hello & goodbye.").arg(i);
  WriteArchive(Path("letter.docx"), Docx(WordDocument(paragraphs)));
  QString text;
  ASSERT_EQ(Convert(Path("letter.docx"), text), 0);
  EXPECT_EQ(text.size(), kDocumentChars);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Paragraph 0 says hello & goodbye.\nParagraph 1 says"))) << text.left(80).toStdString();

  WriteArchive(Path("notes.odt"),
               Odf("application/vnd.oasis.opendocument.text",
                   QStringLiteral("<office:text><text:h>Title</text:h><text:p>one<text:s text:c=\"3\"/>two<text:tab/>three"
                   "<text:line-break/>four <text:span>five</text:span></text:p></office:text>")));
  ASSERT_EQ(Convert(Path("notes.odt"), text), 0);
  // text:s with c="3" gives three spaces, text:tab a tab and text:line-break a newline; spans stay
  // inline, and the heading and the paragraph each end with a newline.
  EXPECT_EQ(text, QStringLiteral("Title\none   two\tthree\nfour five\n"));
}

TEST_F(DocumentViewTest, PresentationsGiveTwentySlidesInPresentationOrder) {
  WriteArchive(Path("talk.pptx"), Pptx(25));
  QString text;
  ASSERT_EQ(Convert(Path("talk.pptx"), text), 0);
  QStringList expected;
  // Expected slides are 25 down to 6, the first twenty in presentation order; joining "Slide N\n"
  // with "\n" leaves a blank line between slides.
  for (int n = 25; n > 5; --n) expected << QStringLiteral("Slide %1\n").arg(n);
  EXPECT_EQ(text, expected.join(u'\n'));

  QString pages;
  // The ODF pages are in document order 1 to 25, and the cut keeps pages 1 to 20.
  for (int n = 1; n <= 25; ++n) pages += QStringLiteral("<draw:page><draw:frame><text:p>Page %1</text:p></draw:frame></draw:page>").arg(n);
  WriteArchive(Path("talk.odp"), Odf("application/vnd.oasis.opendocument.presentation",
                                     "<office:presentation>" + pages + "</office:presentation>"));
  ASSERT_EQ(Convert(Path("talk.odp"), text), 0);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Page 1\n\nPage 2\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("Page 20\n")));
  EXPECT_FALSE(text.contains(QStringLiteral("Page 21")));
}

TEST_F(DocumentViewTest, SheetsGiveTheFirstTenByTenCells) {
  WriteArchive(Path("book.xlsx"), Xlsx());
  QString text;
  ASSERT_EQ(Convert(Path("book.xlsx"), text), 0);
  // Only rows 1 to 10 and columns A to J come out, with shared and inline strings alike resolved
  // to their text.
  EXPECT_EQ(text, Grid(10, 10));

  // Repeated rows and cells (one spanning a million columns) are not expanded.
  QString rows;
  for (int r = 1; r <= 30; ++r) {
    rows += QStringLiteral("<table:table-row>");
    for (int c = 1; c <= 30; ++c) rows += QStringLiteral("<table:table-cell><text:p>R%1C%2</text:p></table:table-cell>").arg(r).arg(c);
    // The 30 filled cells plus 1,048,546 repeats make 1,048,576 columns in each row, and the last
    // row is repeated 1,048,000 times; the result must still be the 10 by 10 grid.
    rows += QStringLiteral("<table:table-cell table:number-columns-repeated=\"1048546\"/></table:table-row>");
  }
  rows += QStringLiteral("<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell/></table:table-row>");
  WriteArchive(Path("book.ods"), Odf("application/vnd.oasis.opendocument.spreadsheet",
                                     "<office:spreadsheet><table:table table:name=\"One\">" + rows +
                                         "</table:table></office:spreadsheet>"));
  ASSERT_EQ(Convert(Path("book.ods"), text), 0);
  EXPECT_EQ(text, Grid(10, 10));

  // A quoted comma stays inside its field, a doubled quote becomes one quote, and a quoted newline
  // becomes a space; fields are joined by tabs.
  ASSERT_TRUE(WriteBytes(Path("list.csv"), "name,\"quoted, with comma\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",b\r\n"));
  ASSERT_EQ(Convert(Path("list.csv"), text), 0);
  EXPECT_EQ(text, QStringLiteral("name\tquoted, with comma\tsay \"hi\"\ntwo lines\tb\t\n"));
}

TEST_F(DocumentViewTest, ArchivesAreListed) {
  // The second file name holds a control byte, which the listing shows as "?".
  WriteArchive(Path("photos.zip"), {{"holiday/", {}, true}, {"holiday/a.jpg", QByteArray(1234, 'a')},
                                    {"holiday/b\x01.jpg", QByteArray(10, 'b')}});
  QString text;
  ASSERT_EQ(Convert(Path("photos.zip"), text), 0);
  const QStringList lines = text.split(u'\n');
  ASSERT_GE(lines.size(), 6);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Date")) && lines[0].contains(QStringLiteral("Size")) && lines[0].contains(QStringLiteral("Name")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("-------------------")));
  EXPECT_TRUE(lines[3].endsWith(QStringLiteral("        1234  holiday/a.jpg"))) << lines[3].toStdString();
  EXPECT_TRUE(lines[4].endsWith(QStringLiteral("  holiday/b?.jpg"))) << lines[4].toStdString();  // control characters
  // The total is 1234 + 10 = 1244 bytes for two files and one folder.
  EXPECT_TRUE(text.contains(QStringLiteral("1244  2 files, 1 folders"))) << text.toStdString();

  std::vector<Member> many;
  // 1100 entries named f0 to f1099; the listing keeps f0 to f999 and ends with the stop notice.
  for (int i = 0; i < 1100; ++i) many.push_back({"f" + std::to_string(i), "x"});
  WriteArchive(Path("many.tar.gz"), many, true);
  const QString gz = Path("many.tar.gz");
  ASSERT_EQ(Convert(gz, text), 0);
  EXPECT_TRUE(text.contains(QStringLiteral("  f999\n")));
  EXPECT_FALSE(text.contains(QStringLiteral("  f1000\n")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("The listing stops after 1000 entries.\n")));

  // 5000 bytes of 0x07 behind a .gz suffix are not gzip data, so the conversion must fail.
  ASSERT_TRUE(WriteBytes(Path("junk.gz"), QByteArray(5000, '\x07')));
  EXPECT_NE(Convert(Path("junk.gz"), text), 0);
}

// A one-page PDF written by Qt: a black square on white.
void WritePdf(const QString& path) {
  // An A6 page with no margins and a 400 by 400 black square at its top-left corner. The painter
  // is declared after the writer, so it is destroyed first and ends painting before the writer
  // closes the file.
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A6));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  painter.fillRect(QRect(0, 0, 400, 400), Qt::black);
  painter.drawText(QPoint(100, 600), QStringLiteral("first page"));
  writer.newPage();
  painter.drawText(QPoint(100, 600), QStringLiteral("second page"));
}

class PdfTest : public DocumentViewTest {
 protected:
  // Each PDF test uses the page program whose path the build passes in SELVANE_PDF_PAGE_PATH;
  // TearDown removes the variable so other tests never see it.
  void SetUp() override { qputenv("SELVANE_PDF_PAGE_PROGRAM", SELVANE_PDF_PAGE_PATH); }
  void TearDown() override { qunsetenv("SELVANE_PDF_PAGE_PROGRAM"); }
};

TEST_F(PdfTest, FirstPageBecomesAPrivatePicture) {
  WritePdf(Path("paper.pdf"));
  // Starts as "old" to show that a PDF conversion clears the text instead of leaving it as it was.
  QString text = QStringLiteral("old");
  ASSERT_EQ(Convert(Path("paper.pdf"), text), 0);
  EXPECT_TRUE(text.isEmpty());
  QImageReader reader(Path("tmp.jpg"));
  EXPECT_EQ(reader.format(), "jpeg");
  const QImage page = reader.read();
  ASSERT_FALSE(page.isNull());
  // A6 is 105 by 148 mm, a ratio of about 0.709, checked within 0.02.
  EXPECT_NEAR(double(page.width()) / page.height(), 105.0 / 148.0, 0.02);  // A6
  EXPECT_LT(qGray(page.pixel(2, 2)), 64);                                   // the black square
  EXPECT_GT(qGray(page.pixel(page.width() - 3, page.height() - 3)), 192);   // white paper
  struct stat st {};
  ASSERT_EQ(::stat((dir / "tmp.jpg").c_str(), &st), 0);
  // Only the owner may read and write the picture.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PdfTest, UnreadablePdfsAndUnsafeTargetsFail) {
  // The catalog refers to object 2, which does not exist, so the page cannot be rendered and no
  // picture may be left behind.
  ASSERT_TRUE(WriteBytes(Path("broken.pdf"),
                         "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"));
  QString text;
  EXPECT_NE(Convert(Path("broken.pdf"), text), 0);
  EXPECT_FALSE(QFile::exists(Path("tmp.jpg")));

  // A link planted where the picture goes is not followed.
  WritePdf(Path("paper.pdf"));
  // QFile::link makes tmp.jpg a symbolic link to elsewhere.jpg; the conversion must fail without
  // creating the link's target.
  ASSERT_TRUE(QFile::link(Path("elsewhere.jpg"), Path("tmp.jpg")));
  EXPECT_NE(Convert(Path("paper.pdf"), text), 0);
  EXPECT_FALSE(QFile::exists(Path("elsewhere.jpg")));
}

void WriteScript(const QString& path, const QByteArray& body) {
  // Writes a /bin/sh script that only its owner may read, write and run; a failed ASSERT here only
  // leaves the helper.
  QFile script(path);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\n" + body + "\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Helper programs replaced by scripts on PATH for the length of a test.
class HelperProgramTest : public DocumentViewTest {
 protected:
  void SetUp() override {
    path_ = qgetenv("PATH");
    QDir().mkpath(Path("bin"));
    qputenv("PATH", Path("bin").toLocal8Bit() + ":" + path_);
  }
  void TearDown() override { qputenv("PATH", path_); }
  QByteArray path_;
};

TEST_F(HelperProgramTest, LegacyFilesGoThroughTheirProgramWithinBounds) {
  const QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  struct Case {
    const char* name;
    QByteArray script;  // the stand-in for the helper, named after `program`
    const char* program;
    int expect;         // 0: success, 1: an error
    QString text;
  };
  // memo.doc echoes its first two arguments, so the expected "-d utf-8" line shows the arguments
  // catdoc gets. For xls2csv, quotes are dropped, commas become tabs and everything after the form
  // feed is left out. hangs.doc starts a background sleep, writes its pid to bin/child.pid and
  // waits; both the script and that child must end.
  const Case cases[] = {
      {"memo.doc", "echo \"$1 $2\"; echo \"memo text\"", "catdoc", 0, QStringLiteral("-d utf-8\nmemo text\n")},
      {"deck.ppt", "echo slide one", "catppt", 0, QStringLiteral("slide one\n")},
      {"sums.xls", "printf '\"a\",1\\n\"b\",2\\n\\f\"other sheet\"\\n'", "xls2csv", 0, QStringLiteral("a\t1\nb\t2\n")},
      {"endless.doc", "yes hello", "catdoc", 0, QString()},  // output cut, the beginning kept
      // Killed at the time limit, with what it started.
      {"hangs.doc", "sleep 60 & echo $! > \"$(dirname \"$0\")/child.pid\"; wait", "catdoc", 1, QString()},
      {"fails.ppt", "echo partial; exit 3", "catppt", 1, QString()},
      {"quiet.doc", "exit 0", "catdoc", 1, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(Path("bin/") + QString::fromLatin1(c.program), c.script);
    // The ole bytes plus 504 zero bytes make a 512-byte file.
    ASSERT_TRUE(WriteBytes(Path(c.name), ole + QByteArray(504, '\0')));
    QString text;
    QElapsedTimer timer;
    timer.start();
    const int rc = Convert(Path(c.name), text);
    // Every case must end within 8 seconds, far below the 60 seconds hangs.doc would sleep.
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(rc != 0, c.expect == 1) << rc;
    if (c.expect == 0 && !c.text.isEmpty()) {
      EXPECT_EQ(text, c.text);
    }
    if (QByteArray(c.name) == "endless.doc") {
      EXPECT_EQ(text.size(), kDocumentChars);
      EXPECT_TRUE(text.startsWith(QStringLiteral("hello\nhello\n")));
    }
    // Removing the script keeps the next case from finding this program on PATH.
    QFile::remove(Path("bin/") + QString::fromLatin1(c.program));
  }
  QFile pidFile(Path("bin/child.pid"));
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
  // The pid was written by hangs.doc next to the script, in bin.
  const QString stat = QStringLiteral("/proc/%1/stat").arg(pidFile.readAll().trimmed().toInt());
  QElapsedTimer timer;
  timer.start();
  auto running = [&] {
    QFile file(stat);
    // The state letter follows ") " in /proc/<pid>/stat; a zombie or a process whose stat file
    // cannot be opened counts as ended. The loop polls for up to 3 seconds.
    return file.open(QIODevice::ReadOnly) && !file.readAll().contains(") Z ");  // gone, or a zombie
  };
  while (running() && timer.elapsed() < 3000) QThread::msleep(20);
  EXPECT_FALSE(running()) << "the helper's own child outlived it";
}

TEST_F(DocumentViewTest, RealCatdocReadsRtf) {
  // Needs the installed catdoc and is skipped without it.
  if (QStandardPaths::findExecutable(QStringLiteral("catdoc")).isEmpty()) GTEST_SKIP() << "catdoc is not installed";
  // Plain text with a bold word; \b and \b0 must leave "the old note." as one unbroken run.
  ASSERT_TRUE(WriteBytes(Path("note.rtf"),
                         "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0 Dear reader,\\par the \\b old\\b0  note.\\par}"));
  QString text;
  ASSERT_EQ(Convert(Path("note.rtf"), text), 0);
  EXPECT_TRUE(text.contains(QStringLiteral("Dear reader,"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("the old note."))) << text.toStdString();
}

}  // namespace
}  // namespace selvane::app

namespace selvane::app {
namespace {

// A file of `size` bytes that starts with `head` and is a hole after it.
void WriteSparse(const QString& path, const QByteArray& head, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(head);
  // resize grows the file to size without writing its bytes, so the 4 GiB cases cost almost no
  // time or disk.
  ASSERT_TRUE(file.resize(size));
}

TEST_F(PdfTest, HostileInputsEndInAnErrorOrABoundedResult) {
  // 64 << 20 is 67,108,864 bytes.
  const QByteArray zeros(64 << 20, '\0');
  // An unterminated document: opening tags, then 64 MiB of 'a' with no closing tags; it is
  // expected to convert to a cut text.
  QByteArray longText = "<w:document " + kW.toUtf8() + "><w:body><w:p><w:r><w:t>";
  longText += QByteArray(64 << 20, 'a');
  // Each entity repeats the previous one ten times: a is 10 characters, b 100, and so on up to f
  // at 1,000,000, so the eight references would come to 8,000,000 characters.
  const QByteArray laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
      "<w:document " + kW.toUtf8() + "><w:body><w:p><w:r><w:t>&f;&f;&f;&f;&f;&f;&f;&f;</w:t></w:r></w:p></w:body></w:document>";
  // 4 << 30 is 4,294,967,296 bytes.
  const qint64 fourGiB = qint64(4) << 30;
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    bool converts;  // a bounded result rather than an error
  };
  const Case cases[] = {
      // Zip bombs: a part far beyond the cap; only its beginning is decompressed.
      {"zeros.docx", [&](const QString& p) { WriteArchive(p, Docx(zeros)); }, false},
      {"long.docx", [&](const QString& p) { WriteArchive(p, Docx(longText)); }, true},
      {"strings.xlsx",
       [&](const QString& p) {
         auto members = Xlsx();
         // Replaces the last Xlsx member, sharedStrings.xml, with an unterminated sst holding 64
         // MiB of 's'.
         members.back().data = "<sst " + kS.toUtf8() + "><si><t>" + QByteArray(64 << 20, 's');
         WriteArchive(p, members);
       },
       true},
      // Entity expansion: the DTD is refused before any entity is declared.
      {"laughs.docx", [&](const QString& p) { WriteArchive(p, Docx(laughs)); }, false},
      {"laughs.odt", [&](const QString& p) { WriteArchive(p, {{"content.xml", laughs}}); }, false},
      // Not a package at all: no helper program is asked to read it as text.
      {"plain.docx", [&](const QString& p) { WriteSparse(p, "just some text", 14); }, false},
      // 4 GiB "documents": never read whole.
      {"huge.docx", [&](const QString& p) { WriteSparse(p, "PK\x03\x04", fourGiB); }, false},
      {"huge.zip", [&](const QString& p) { WriteSparse(p, "PK\x03\x04", fourGiB); }, false},
      {"huge.tar", [&](const QString& p) { WriteSparse(p, QByteArray(), fourGiB); }, false},
      {"huge.pdf", [&](const QString& p) { WriteSparse(p, "%PDF-1.4\n", fourGiB); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(c.name);
    c.make(path);
    QString text;
    QElapsedTimer timer;
    timer.start();
    const int rc = Convert(path, text);
    // Each case must end within 12 seconds, and every case, converted or not, leaves at most
    // kSlidesChars characters in text.
    EXPECT_LT(timer.elapsed(), 12000);
    EXPECT_EQ(rc == 0, c.converts) << rc;
    EXPECT_LE(text.size(), kSlidesChars);
    // Removed after each case so the large files do not stay in the temporary directory.
    QFile::remove(path);
  }
}

TEST_F(PdfTest, ARendererThatHangsIsEndedAtItsTimeLimit) {
  WriteScript(Path("hanging-renderer"), "sleep 60");
  // Overrides the program set in SetUp with a script that sleeps 60 seconds; the conversion must
  // fail within 12 seconds and leave no picture.
  qputenv("SELVANE_PDF_PAGE_PROGRAM", Path("hanging-renderer").toLocal8Bit());
  WritePdf(Path("paper.pdf"));
  QString text;
  QElapsedTimer timer;
  timer.start();
  EXPECT_NE(Convert(Path("paper.pdf"), text), 0);
  EXPECT_LT(timer.elapsed(), 12000);
  EXPECT_FALSE(QFile::exists(Path("tmp.jpg")));
}

}  // namespace
}  // namespace selvane::app
