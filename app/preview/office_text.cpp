// Office Open XML and OpenDocument text, walked with QXmlStreamReader.
#include "app/preview/office_text.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace selvane::app {
namespace {

using namespace Qt::StringLiterals;

// Matched by URI, not prefix, when reading the r:id attribute of sldId and sheet elements, so a
// package that binds the relationships namespace to another prefix still resolves.
const QString kRelationshipsNs = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;
// Only a table element in this namespace starts the grid in OdfTableText; an element named table
// in any other namespace is passed over.
const QString kOdfTableNs = u"urn:oasis:names:tc:opendocument:xmlns:table:1.0"_s;

// A stream reader that refuses any DTD: OOXML and ODF never carry one, and
// refusing it means no entity can be declared, let alone expanded.
class SafeXml {
 public:
  explicit SafeXml(const QByteArray& data) : xml_(data) {}
  // The next token; false at the end of the data or on an error.
  bool Next() {
    if (xml_.atEnd()) return false;
    // Raising the error here makes hasError true on this same call, so Next returns false and the
    // walk ends at the DTD before any content after it is seen.
    if (xml_.readNext() == QXmlStreamReader::DTD) xml_.raiseError(u"DTD refused"_s);
    return !xml_.hasError() && xml_.tokenType() != QXmlStreamReader::EndDocument;
  }
  // A part cut at PackageLimits::partBytes ends mid-element, which the reader reports as a
  // premature end; that case is not a failure, so the walk keeps what it got from the beginning.
  bool Failed() const { return xml_.hasError() && xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError; }
  bool IsStart() const { return xml_.isStartElement(); }
  bool IsEnd() const { return xml_.isEndElement(); }
  bool IsText() const { return xml_.isCharacters(); }
  bool Is(QStringView localName) const { return xml_.name() == localName; }
  QStringView Text() const { return xml_.text(); }
  QStringView Attribute(const QString& qualifiedName) const { return xml_.attributes().value(qualifiedName); }
  QStringView Attribute(const QString& ns, const QString& localName) const { return xml_.attributes().value(ns, localName); }
  QStringView Namespace() const { return xml_.namespaceUri(); }

 private:
  QXmlStreamReader xml_;
};

// Appends up to the room left below `limit`; false once the text is full.
bool AppendBounded(QString& text, QStringView more, int limit) {
  // With limit 10, text of 8 characters and more "abcd", room is 2: "ab" is appended and the
  // result is false because the text is now full; a call on full text appends nothing.
  const qsizetype room = limit - text.size();
  if (room <= 0) return false;
  text.append(more.left(room));
  return text.size() < limit;
}

// The result of one XML walk: what it found, or an error when the XML broke
// before anything was found (a part cut at its size cap still gives its beginning).
ResultCode Finish(const SafeXml& xml, bool sawContent) { return xml.Failed() && !sawContent ? kInvalidParameter : kSuccess; }

// ---- Office Open XML ------------------------------------------------------

// Text runs of WordprocessingML (w:t) and DrawingML (a:t); w:tab, w:br, w:cr and
// paragraph ends become tab and new lines. Field codes and deleted text are other
// elements and stay out.
ResultCode OoxmlRunsText(const QByteArray& data, int limit, QString& text, bool& sawContent) {
  SafeXml xml(data);
  bool inText = false;
  while (xml.Next()) {
    if (xml.IsStart()) {
      // Any start element counts as content, so a well-formed document with no text runs still
      // gives kSuccess and empty text.
      sawContent = true;
      // Names are compared by local name only, which is how w:t and a:t both open a run; character
      // data is taken only while inText holds.
      if (xml.Is(u"t")) inText = true;
      else if (xml.Is(u"tab") && !AppendBounded(text, u"\t", limit)) break;
      else if ((xml.Is(u"br") || xml.Is(u"cr")) && !AppendBounded(text, u"\n", limit)) break;
    } else if (xml.IsEnd()) {
      if (xml.Is(u"t")) inText = false;
      else if (xml.Is(u"p") && !AppendBounded(text, u"\n", limit)) break;
    } else if (xml.IsText() && inText && !AppendBounded(text, xml.Text(), limit)) {
      break;
    }
  }
  return Finish(xml, sawContent);
}

// Relationship id -> part name, for the relationships of `sourcePart`.
std::map<QString, std::string> Relationships(const PackageParts& parts, std::string_view sourcePart) {
  // For "ppt/presentation.xml" the folder is "ppt/" and the relationships part is
  // "ppt/_rels/presentation.xml.rels"; a name with no slash uses "_rels/<name>.rels" at the
  // package root.
  const size_t slash = sourcePart.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : sourcePart.substr(0, slash + 1));
  const std::string relsName =
      folder + "_rels/" + std::string(slash == std::string_view::npos ? sourcePart : sourcePart.substr(slash + 1)) + ".rels";
  std::map<QString, std::string> targets;
  const auto rels = parts.find(relsName);
  // No relationships part gives an empty map, so every later lookup by id fails.
  if (rels == parts.end()) return targets;
  SafeXml xml(rels->second);
  while (xml.Next()) {
    if (!xml.IsStart() || !xml.Is(u"Relationship")) continue;
    std::string target = xml.Attribute(u"Target"_s).toString().toStdString();
    // A target starting with "/" is relative to the package root; any other is relative to the
    // source part's folder.
    if (!target.empty() && target.front() == '/') {
      target.erase(0, 1);
    } else {
      std::string base = folder;
      // Each leading "../" drops the last folder of base: from "ppt/slides/" the target
      // "../media/a.png" becomes "ppt/media/a.png"; once base is empty, further "../" are just
      // removed.
      while (target.rfind("../", 0) == 0) {
        target.erase(0, 3);
        const size_t cut = base.empty() ? std::string::npos : base.rfind('/', base.size() - 2);
        base = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
      }
      target = base + target;
    }
    // emplace keeps the first target when an Id repeats; a Relationship without Id is stored under
    // the empty key.
    targets.emplace(xml.Attribute(u"Id"_s).toString(), std::move(target));
  }
  return targets;
}

// Number in "ppt/slides/slide12.xml"; slides without an order fall back to it.
int PartNumber(std::string_view name) {
  // The digits just before the last dot are read: "ppt/slides/slide12.xml" gives 12 and a name
  // with no digits there gives 0; callers pass names ending in ".xml".
  size_t end = name.rfind('.');
  size_t start = end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  int number = 0;
  // The loop stops once the number reaches a million, so a long digit run cannot overflow int.
  for (size_t i = start; i < end && number < 1000000; ++i) number = number * 10 + (name[i] - '0');
  return number;
}

bool IsSlidePart(std::string_view name) {
  // "ppt/slides/" is 11 characters; requiring no slash from there on keeps parts in deeper folders
  // out.
  return name.starts_with("ppt/slides/slide") && name.ends_with(".xml") && name.find('/', 11) == std::string_view::npos;
}

// Slide parts in presentation order (presentation.xml's slide list), else by number.
std::vector<std::string> SlideOrder(const PackageParts& parts) {
  std::vector<std::string> order;
  std::set<std::string> listed;
  // Each sldId's r:id is resolved through the presentation's relationships; a target not read into
  // parts, or already listed, is skipped, so every name returned here or below is a key of parts.
  if (const auto presentation = parts.find("ppt/presentation.xml"); presentation != parts.end()) {
    const auto targets = Relationships(parts, "ppt/presentation.xml");
    SafeXml xml(presentation->second);
    while (xml.Next()) {
      if (!xml.IsStart() || !xml.Is(u"sldId")) continue;
      const auto target = targets.find(xml.Attribute(kRelationshipsNs, u"id"_s).toString());
      if (target != targets.end() && parts.count(target->second) && listed.insert(target->second).second)
        order.push_back(target->second);
    }
  }
  // Without a usable slide list, the slide parts found are ordered by their number.
  if (!order.empty()) return order;
  for (const auto& [name, data] : parts)
    if (IsSlidePart(name)) order.push_back(name);
  // parts iterates by name, which puts slide10 before slide2; sorting by PartNumber restores 2
  // before 10, and the stable sort keeps name order among equal numbers.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return PartNumber(a) < PartNumber(b); });
  return order;
}

ResultCode PptxText(const PackageParts& parts, QString& text) {
  const std::vector<std::string> slides = SlideOrder(parts);
  if (slides.empty()) return kInvalidParameter;
  bool anyRead = false;
  // At most kSlideCount slides are read, in the order SlideOrder gives.
  for (size_t i = 0; i < slides.size() && i < static_cast<size_t>(kSlideCount); ++i) {
    QString slideText;
    bool sawContent = false;
    // find cannot miss here because SlideOrder lists only names held in parts; a slide whose XML
    // fails before any element is skipped rather than ending the list.
    if (OoxmlRunsText(parts.find(slides[i])->second, kSlidesChars, slideText, sawContent) != kSuccess) continue;
    anyRead = true;
    // Slides are separated by one new line; each slide and the joined text are both capped at
    // kSlidesChars, so the first slides can fill it all.
    if (!text.isEmpty()) AppendBounded(text, u"\n", kSlidesChars);
    if (!AppendBounded(text, slideText, kSlidesChars)) break;
  }
  // Failure only when no slide could be read.
  return anyRead ? kSuccess : kInvalidParameter;
}

// "BC12" -> column 54 (0-based), row 11 (0-based); false when it is no cell reference.
bool ParseCellReference(QStringView ref, int& row, int& column) {
  qsizetype i = 0;
  int col = 0;
  // Letters are read as base-26 digits with A as 1: "BC" is 2*26+3 = 55, so column 54; a non-ASCII
  // letter ends the letters, and the caps keep both numbers from overflowing.
  while (i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128 && col < 100000)
    col = col * 26 + (ref[i++].toUpper().unicode() - 'A' + 1);
  int r = 0;
  const qsizetype digits = i;
  while (i < ref.size() && ref[i].isDigit() && ref[i].unicode() < 128 && r < 10000000) r = r * 10 + (ref[i++].unicode() - '0');
  // No letters, no digits, anything after the digits, or row 0 is refused, and row and column are
  // then left as the caller set them.
  if (col == 0 || i == digits || i != ref.size() || r == 0) return false;
  row = r - 1;
  column = col - 1;
  return true;
}

// The first sheet's part: workbook.xml's first <sheet> through its relationship.
std::string FirstSheetPart(const PackageParts& parts) {
  // Only the first sheet element is tried: when its r:id resolves, the target is returned,
  // otherwise the walk stops and the default name below is used.
  if (const auto workbook = parts.find("xl/workbook.xml"); workbook != parts.end()) {
    const auto targets = Relationships(parts, "xl/workbook.xml");
    SafeXml xml(workbook->second);
    while (xml.Next()) {
      if (!xml.IsStart() || !xml.Is(u"sheet")) continue;
      const auto target = targets.find(xml.Attribute(kRelationshipsNs, u"id"_s).toString());
      if (target != targets.end()) return target->second;
      break;
    }
  }
  return "xl/worksheets/sheet1.xml";
}

// The shared strings with the wanted indexes (rich text runs joined, phonetic runs left out).
std::map<int, QString> SharedStrings(const PackageParts& parts, const std::set<int>& wanted) {
  std::map<int, QString> strings;
  const auto shared = parts.find("xl/sharedStrings.xml");
  if (shared == parts.end() || wanted.empty()) return strings;
  SafeXml xml(shared->second);
  // index counts si elements from 0, matching the indices stored in cells of type s; phonetic
  // tracks nesting inside rPh so their t runs stay out.
  int index = -1;
  int phonetic = 0;
  bool inText = false;
  QString current;
  while (xml.Next()) {
    if (xml.IsStart()) {
      if (xml.Is(u"si")) { ++index; current.clear(); }
      else if (xml.Is(u"rPh")) ++phonetic;
      else if (xml.Is(u"t")) inText = phonetic == 0;
    } else if (xml.IsEnd()) {
      if (xml.Is(u"t")) inText = false;
      else if (xml.Is(u"rPh")) --phonetic;
      else if (xml.Is(u"si")) {
        if (wanted.count(index)) strings.emplace(index, current);
        // Once the highest wanted index is closed, no later string is needed and the walk stops.
        if (index >= *wanted.rbegin()) break;
      }
    } else if (xml.IsText() && inText && wanted.count(index) && current.size() < kDocumentChars) {
      current.append(xml.Text().left(kDocumentChars));
    }
  }
  return strings;
}

ResultCode XlsxText(const PackageParts& parts, QString& text) {
  const auto sheet = parts.find(FirstSheetPart(parts));
  if (sheet == parts.end()) return kInvalidParameter;
  struct Cell { int row, column; QString type, value; };
  std::vector<Cell> cells;
  // Cells are pushed only for rows below kSheetRows and columns below kSheetColumns, and row and
  // column only grow, so at most this many are pushed, the vector never reallocates and cell stays
  // valid.
  cells.reserve(kSheetRows * kSheetColumns);  // `cell` points into it
  SafeXml xml(sheet->second);
  bool sawContent = false;
  int row = -1, column = -1;
  Cell* cell = nullptr;
  bool inValue = false;
  while (xml.Next()) {
    if (xml.IsStart()) {
      sawContent = true;
      if (xml.Is(u"row")) {
        bool ok = false;
        const int r = xml.Attribute(u"r"_s).toInt(&ok);
        // A row's r attribute is 1-based: r="5" after row 0 gives row 4; a missing, unreadable or
        // not-later r gives the next row.
        row = ok && r - 1 > row ? r - 1 : row + 1;
        column = -1;
        if (row >= kSheetRows) break;  // rows come in order
      } else if (xml.Is(u"c") && row >= 0) {
        int r = row, c = column + 1;
        // A cell's reference sets its row and column; without one, or when it cannot be parsed,
        // the cell is the next column in this row.
        if (const QStringView ref = xml.Attribute(u"r"_s); !ref.isEmpty()) ParseCellReference(ref, r, c);
        // Column never moves backwards: a reference left of the previous cell is placed one past
        // it.
        column = std::max(c, column + 1);
        cell = nullptr;
        // A cell whose reference names another row is kept out; cell stays null so its value is
        // not read.
        if (r == row && column < kSheetColumns) {
          cells.push_back({row, column, xml.Attribute(u"t"_s).toString(), QString()});
          cell = &cells.back();
        }
      } else if (cell && (xml.Is(u"v") || xml.Is(u"t"))) {
        inValue = true;
      }
    } else if (xml.IsEnd()) {
      if (xml.Is(u"v") || xml.Is(u"t")) inValue = false;
      else if (xml.Is(u"c")) cell = nullptr;
    } else if (xml.IsText() && inValue && cell && cell->value.size() < kDocumentChars) {
      cell->value.append(xml.Text().left(kDocumentChars));
    }
  }
  // Same rule as Finish: a sheet broken before its first element fails, a cut one keeps its cells.
  if (xml.Failed() && !sawContent) return kInvalidParameter;
  std::set<int> wanted;
  for (const Cell& c : cells)
    if (c.type == u"s") wanted.insert(c.value.trimmed().toInt());
  const std::map<int, QString> strings = SharedStrings(parts, wanted);
  SheetGrid grid;
  for (const Cell& c : cells) {
    QString value = c.value;
    // s: the shared string, empty when not found; b: "1" is TRUE, anything else FALSE; any other
    // type is shown as stored.
    if (c.type == u"s") {
      const auto found = strings.find(c.value.trimmed().toInt());
      value = found == strings.end() ? QString() : found->second;
    } else if (c.type == u"b") {
      value = c.value.trimmed() == u"1" ? u"TRUE"_s : u"FALSE"_s;
    }
    grid.Set(c.row, c.column, value);
  }
  text = grid.Text();
  return kSuccess;
}

// ---- OpenDocument ---------------------------------------------------------

// Paragraph text of an OpenDocument body (text:p, text:h and what they hold;
// text:s, text:tab and text:line-break expanded). With `pages`, only the first
// `pages` draw:page elements (slides) are read, separated by empty lines.
ResultCode OdfBodyText(const QByteArray& data, int limit, int pages, QString& text) {
  SafeXml xml(data);
  bool sawContent = false;
  int paragraphDepth = 0;
  int pageCount = 0;
  bool inPage = false;
  while (xml.Next()) {
    if (xml.IsStart()) {
      sawContent = true;
      // With pages set, each page element starts a slide; when that many slides are done, the walk
      // ends at the next page.
      if (pages > 0 && xml.Is(u"page")) {
        if (pageCount == pages) break;
        // From the second page on, a new line is added before it; after the last paragraph's own
        // new line, this leaves an empty line between slides.
        if (pageCount++ > 0 && !AppendBounded(text, u"\n", limit)) break;
        inPage = true;
      } else if (xml.Is(u"p") || xml.Is(u"h")) {
        ++paragraphDepth;
      } else if (paragraphDepth > 0 && xml.Is(u"s")) {
        bool ok = false;
        // The space count is read by the qualified name text:c; a missing or unreadable count
        // gives one space, and any count is clamped to 1..limit.
        const int count = std::clamp(xml.Attribute(u"text:c"_s).toInt(&ok), 1, limit);
        if (!AppendBounded(text, QString(ok ? count : 1, u' '), limit)) break;
      } else if (paragraphDepth > 0 && xml.Is(u"tab") && !AppendBounded(text, u"\t", limit)) {
        break;
      } else if (paragraphDepth > 0 && xml.Is(u"line-break") && !AppendBounded(text, u"\n", limit)) {
        break;
      }
    } else if (xml.IsEnd()) {
      if ((xml.Is(u"p") || xml.Is(u"h")) && paragraphDepth > 0) {
        // Nested paragraphs add one new line, when the outermost closes.
        if (--paragraphDepth == 0 && !AppendBounded(text, u"\n", limit)) break;
      } else if (xml.Is(u"page")) {
        inPage = false;
      }
    } else if (xml.IsText() && paragraphDepth > 0 && (pages == 0 || inPage) && !AppendBounded(text, xml.Text(), limit)) {
      break;
    }
  }
  // Pages were asked for, but the well-formed XML had none: not a presentation body, so an error.
  if (pages > 0 && pageCount == 0 && !xml.Failed()) return kInvalidParameter;
  return Finish(xml, sawContent);
}

// The first table of an OpenDocument body (a spreadsheet's first sheet, a
// chart's data table). Repeated rows and cells advance without being expanded.
ResultCode OdfTableText(const QByteArray& data, QString& text) {
  SafeXml xml(data);
  SheetGrid grid;
  int tableDepth = 0;
  int row = -1, column = 0;
  int rowRepeat = 1, cellRepeat = 1;
  int paragraphDepth = 0;
  QString cellText;
  bool inCell = false;
  bool found = false;
  while (xml.Next()) {
    if (xml.IsStart()) {
      // Only the first table is read; a second table start, or the first table's end, ends the
      // walk, so tableDepth never exceeds 1.
      if (xml.Is(u"table") && xml.Namespace() == kOdfTableNs) {
        if (found) break;  // the first table only
        found = true;
        ++tableDepth;
      } else if (tableDepth == 0) {
        // Everything before the first table is passed over.
        continue;
      } else if (xml.Is(u"table-row")) {
        // row advances by one at each row start; the end of a repeated row moves it on to its last
        // copy.
        row += 1;
        column = 0;
        // A missing or unreadable count is 1; past the grid it only needs to say "beyond it".
        rowRepeat = std::clamp(xml.Attribute(u"table:number-rows-repeated"_s).toInt(), 1, kSheetRows + 1);
        // Rows past the grid end the walk.
        if (row >= kSheetRows) break;
      } else if (xml.Is(u"table-cell") || xml.Is(u"covered-table-cell")) {
        // A missing or unreadable column repeat is 1; the cap at kSheetColumns + 1 only needs to
        // reach past the grid.
        cellRepeat = std::clamp(xml.Attribute(u"table:number-columns-repeated"_s).toInt(), 1, kSheetColumns + 1);
        cellText.clear();
        inCell = true;
      } else if (inCell && (xml.Is(u"p") || xml.Is(u"h"))) {
        // Paragraphs in one cell are joined with a space.
        if (paragraphDepth++ == 0 && !cellText.isEmpty()) cellText.append(u' ');
      } else if (inCell && paragraphDepth > 0 && xml.Is(u"s")) {
        // text:s adds a single space here, whatever its count.
        cellText.append(u' ');
      }
    } else if (xml.IsEnd()) {
      if (tableDepth == 0) continue;
      if (xml.Is(u"table")) {
        break;
      } else if ((xml.Is(u"p") || xml.Is(u"h")) && paragraphDepth > 0) {
        --paragraphDepth;
      } else if (xml.Is(u"table-cell") || xml.Is(u"covered-table-cell")) {
        inCell = false;
        // A repeated cell shows its value in every column it covers (within the grid).
        for (int r = row; r < std::min(row + rowRepeat, kSheetRows); ++r)
          for (int c = column; c < column + cellRepeat && c < kSheetColumns; ++c) grid.Set(r, c, cellText);
        // A cell at column 2 with number-columns-repeated 3 fills columns 2 to 4 and moves column
        // to 5; the cap keeps a huge repeat from overflowing column.
        column = std::min(column + cellRepeat, kSheetColumns + 1);
      } else if (xml.Is(u"table-row")) {
        // A row at index 2 repeated 3 times has filled rows 2 to 4, so row becomes 4 and the next
        // row start makes it 5.
        row = std::min(row + rowRepeat - 1, kSheetRows);
        rowRepeat = 1;
      }
    } else if (xml.IsText() && inCell && paragraphDepth > 0 && cellText.size() < kDocumentChars) {
      cellText.append(xml.Text().left(kDocumentChars));
    }
  }
  // No table in the table namespace is an error; XML that breaks after the table began still gives
  // what was filled.
  if (!found) return kInvalidParameter;
  text = grid.Text();
  return kSuccess;
}

// content.xml present means an OpenDocument package; each part filter below asks for it alongside
// the Office Open XML parts, so one read serves both families.
bool IsOdf(const PackageParts& parts) { return parts.count("content.xml") > 0; }

}  // namespace

void SheetGrid::Set(int row, int column, const QString& value) {
  // Positions outside the grid are ignored, so callers may pass rows and columns past the limits.
  if (row >= 0 && row < kSheetRows && column >= 0 && column < kSheetColumns) cells[row][column] = value;
}

QString SheetGrid::Text() const {
  // Only rows up to the last one with a value, and columns up to the rightmost value in any row,
  // are written: with just cell (2,1) filled the text is "\t\n\t\n\t<value>\n"; an empty grid
  // gives empty text.
  int rows = 0, columns = 0;
  for (int r = 0; r < kSheetRows; ++r)
    for (int c = 0; c < kSheetColumns; ++c)
      if (!cells[r][c].isEmpty()) rows = r + 1, columns = std::max(columns, c + 1);
  QString text;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (c > 0) text.append(u'\t');
      // A tab or line break inside a cell would break the grid.
      QString value = cells[r][c];
      value.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
      text.append(value);
    }
    text.append(u'\n');
  }
  return text;
}

SheetGrid CsvGrid(const QString& csv) {
  SheetGrid grid;
  int row = 0, column = 0;
  QString field;
  bool quoted = false;
  // Stops once kSheetRows rows are finished; each field is capped near kDocumentChars.
  for (qsizetype i = 0; i < csv.size() && row < kSheetRows; ++i) {
    const QChar ch = csv[i];
    if (quoted) {
      // Inside quotes a doubled quote gives one quote, and commas and new lines are field text:
      // a,"b,""c""" makes b,"c" the second field.
      if (ch == u'"' && i + 1 < csv.size() && csv[i + 1] == u'"') field.append(u'"'), ++i;
      else if (ch == u'"') quoted = false;
      else if (field.size() < kDocumentChars) field.append(ch);
    } else if (ch == u'"' && field.isEmpty()) {
      // A quote opens a quoted field only at the field's start; elsewhere it is kept as text.
      quoted = true;
    } else if (ch == u',' || ch == u'\n') {
      grid.Set(row, column, field);
      field.clear();
      if (ch == u',') ++column;
      else ++row, column = 0;
    } else if (ch != u'\r' && field.size() < kDocumentChars) {
      // Carriage returns outside quotes are dropped, so CRLF lines end like LF lines.
      field.append(ch);
    }
  }
  // The field still open at the end is stored; after a final new line it is empty and changes
  // nothing.
  if (row < kSheetRows) grid.Set(row, column, field);
  return grid;
}

PartFilter OfficePartsFor(OfficeKind kind) {
  switch (kind) {
    case OfficeKind::Document:
      // Each filter names the Office Open XML parts its reader needs, plus content.xml for
      // OpenDocument.
      return [](std::string_view name) { return name == "word/document.xml" || name == "content.xml"; };
    case OfficeKind::Slides:
      return [](std::string_view name) {
        return name == "ppt/presentation.xml" || name == "ppt/_rels/presentation.xml.rels" || IsSlidePart(name) ||
               name == "content.xml";
      };
    case OfficeKind::Sheet:
      return [](std::string_view name) {
        // Every worksheet is read, since which one comes first is known only from the workbook;
        // relationship parts under the worksheets folder are left out.
        return name == "xl/workbook.xml" || name == "xl/_rels/workbook.xml.rels" || name == "xl/sharedStrings.xml" ||
               (name.starts_with("xl/worksheets/") && name.ends_with(".xml") && name.find("/_rels/") == std::string_view::npos) ||
               name == "content.xml";
      };
  }
  return {};
}

ResultCode OfficeText(OfficeKind kind, const PackageParts& parts, QString& text) {
  text.clear();
  switch (kind) {
    case OfficeKind::Document: {
      // content.xml is checked first, so a package holding both families is read as OpenDocument.
      if (IsOdf(parts)) return OdfBodyText(parts.find("content.xml")->second, kDocumentChars, 0, text);
      const auto document = parts.find("word/document.xml");
      if (document == parts.end()) return kInvalidParameter;
      bool sawContent = false;
      // The sawContent flag is not used here; the returned code alone tells failure.
      return OoxmlRunsText(document->second, kDocumentChars, text, sawContent);
    }
    case OfficeKind::Slides:
      if (IsOdf(parts)) return OdfBodyText(parts.find("content.xml")->second, kSlidesChars, kSlideCount, text);
      return PptxText(parts, text);
    case OfficeKind::Sheet:
      if (IsOdf(parts)) return OdfTableText(parts.find("content.xml")->second, text);
      return XlsxText(parts, text);
  }
  return kInvalidParameter;
}

ResultCode OfficePackageText(OfficeKind kind, const std::string& path, QString& text) {
  PackageParts parts;
  // Only a package that cannot be opened or read fails here; missing parts are left to OfficeText.
  if (ResultCode rc = ReadPackageParts(path, OfficePartsFor(kind), parts); rc != kSuccess) return rc;
  return OfficeText(kind, parts, text);
}

// The same steps as above, for a package already held in memory.
ResultCode OfficePackageText(OfficeKind kind, std::span<const uint8_t> bytes, QString& text) {
  PackageParts parts;
  if (ResultCode rc = ReadPackageParts(bytes, OfficePartsFor(kind), parts); rc != kSuccess) return rc;
  return OfficeText(kind, parts, text);
}

}  // namespace selvane::app
