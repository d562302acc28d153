// The result page's models: type tree with tri-state boxes, file list with
// sorting and check boxes, CheckedFiles and the selection summary.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/models/file_list_model.h"
#include "app/models/type_tree_model.h"

namespace selvane::app {
namespace {

// Describes one fake scan hit; aggregate order is name, size, write time, folder flag, engine,
// volume, so {"x.jpg", 100} is a 100-byte FAT file on volume 3.
struct Found {
  const char* name;
  uint64_t size = 0;
  uint64_t written = 0;
  uint32_t folder = 0;
  uint32_t engine = kEngineFastFat;
  uint16_t volume = 3;
};

// Creation and write times are given the same value, so the created and modified sorts see the
// same times; ItemId is the record number plus 100.
ScanLogRecord MakeRecord(const Found& f, uint32_t number) {
  ScanLogRecord r;
  r.VolumeLetter = f.volume;
  r.EngineCode = f.engine;
  r.IsFolder = f.folder;
  r.Intact = 1;
  r.RecordNumber = number;
  r.ItemId = number + 100;
  r.FileSize = f.size;
  r.WriteTime = f.written;
  r.CreationTime = f.written;
  r.SetName(f.name);
  return r;
}

// Records are numbered from 1 in input order; RecordNumber is the only thing that tells two
// otherwise equal records apart.
std::vector<ScanLogRecord> MakeRecords(const std::vector<Found>& found) {
  std::vector<ScanLogRecord> records;
  uint32_t number = 1;
  for (const Found& f : found) records.push_back(MakeRecord(f, number++));
  return records;
}

// 24 × 3600 × 10^7 units of 100 ns.
constexpr uint64_t kDay = 864000000000ull;  // FILETIME units per day
constexpr uint64_t k2026 = 134116992000000000ull;  // 2026-1-1 00:00:00

// results is declared before tree and list because both are built with a reference to it, and
// members are initialised in declaration order.
class ResultModels : public ::testing::Test {
 protected:
  // Without a selection every type option counts. The tree is rebuilt after each load so that its
  // nodes and counts come from the new set.
  void Load(const std::vector<Found>& found, const SelectedTypes* selected = nullptr) {
    SelectedTypes all;
    ResetSelectedTypes(all);
    results.Load(MakeRecords(found), selected ? *selected : all);
    tree.BuildTypeTree();
  }
  // Display texts of the tree: "Category (n)" and its types below, indented.
  std::vector<std::string> TreeTexts() const {
    std::vector<std::string> texts;
    for (int c = 0; c < tree.rowCount(); ++c) {
      const QModelIndex category = tree.index(c, 0);
      texts.push_back(category.data().toString().toStdString());
      for (int t = 0; t < tree.rowCount(category); ++t)
        texts.push_back("  " + tree.index(t, 0, category).data().toString().toStdString());
    }
    return texts;
  }
  // Matches the full display text, count included, so a node is found as "PNG (2)" and not as
  // "PNG". No match is a test failure and yields an invalid index.
  QModelIndex Node(const std::string& text) const {
    for (int c = 0; c < tree.rowCount(); ++c) {
      const QModelIndex category = tree.index(c, 0);
      if (category.data().toString().toStdString() == text) return category;
      for (int t = 0; t < tree.rowCount(category); ++t)
        if (tree.index(t, 0, category).data().toString().toStdString() == text) return tree.index(t, 0, category);
    }
    ADD_FAILURE() << "no node " << text;
    return {};
  }
  static Qt::CheckState State(const QModelIndex& node) { return node.data(Qt::CheckStateRole).value<Qt::CheckState>(); }
  // The file list is filled from the type index stored on the tree node, not from its text.
  void List(const std::string& typeNode) { list.ListTypeFiles(Node(typeNode).data(TypeTreeModel::TypeIndexRole).toInt()); }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    for (int r = 0; r < list.rowCount(); ++r) texts.push_back(list.index(r, column).data().toString().toStdString());
    return texts;
  }

  ResultSet results;
  TypeTreeModel tree{results};
  FileListModel list{results};
};

// Nine files: three JPG/JPEG plus two PNG give Photo (5), one MP3, and three under Other.
const std::vector<Found> kMixed = {
    {"IMG_2.JPEG", 300}, {"b.png", 20}, {"a.jpg", 100}, {"song.mp3", 5}, {"readme", 7},
    {"data.xyz", 9},     {"c.png", 40}, {"x.jpg", 200}, {"k.k25", 11},
};

TEST_F(ResultModels, TreeGroupsTypesUnderTheirCategoriesWithCounts) {
  Load(kMixed);
  // jpeg and jpg are one type; k25 has no option of its own and goes to Other;
  // files without an extension come last under Other.
  EXPECT_EQ(TreeTexts(), (std::vector<std::string>{"Photo (5)", "  JPG/JPEG (3)", "  PNG (2)", "Audio (1)",
                                                   "  MP3 (1)", "Other (3)", "  K25 Files (1)", "  XYZ Files (1)",
                                                   "  UNKNOW Files (1)"}));
  EXPECT_EQ(Node("JPG/JPEG (3)").data(TypeTreeModel::IconRole).toString(), "file='FileIcon/jpg.png'");
  EXPECT_EQ(Node("JPG/JPEG (3)").data(TypeTreeModel::TypeKeysRole).toString(), "jpg|jpeg");
  EXPECT_EQ(Node("XYZ Files (1)").data(TypeTreeModel::TypeKeysRole).toString(), "other");
  EXPECT_EQ(tree.FirstTypeNode(), Node("JPG/JPEG (3)"));
}

// With Other and Audio unregistered, song.mp3 and the three unmatched files drop out, so only
// Photo remains.
TEST_F(ResultModels, TypesWithoutOptionAreHiddenWhenOtherIsNotSelected) {
  SelectedTypes selected;
  ResetSelectedTypes(selected);
  for (const TypeOption& option : TypeOptions())
    if (option.category == TypeCategory::Other || option.category == TypeCategory::Audio)
      UnregisterTypeOption(selected, option);
  Load(kMixed, &selected);
  EXPECT_EQ(TreeTexts(), (std::vector<std::string>{"Photo (5)", "  JPG/JPEG (3)", "  PNG (2)"}));
}

// The steps build on each other. For example, step 2 checks the last JPG row, which makes JPG
// checked, while Photo stays partial because PNG is still unchecked. Step 4 then unchecks one row,
// which turns JPG partial even though PNG stays checked.
TEST_F(ResultModels, TriStateRules) {
  // Each step sets one box; then the states of the JPG node, the PNG node, the
  // Photo node and the list's "all rows" box (the JPG files are listed).
  enum Target { JpgNode, PhotoNode, JpgRow0, JpgRow1, JpgRow2, AllRows };
  struct Step {
    Target target;
    bool checked;
    Qt::CheckState jpg, png, photo, all;
  };
  // Short names keep the step table readable: N unchecked, Y checked, H partial.
  const Qt::CheckState N = Qt::Unchecked, Y = Qt::Checked, H = Qt::PartiallyChecked;
  const std::vector<Step> steps = {
      {JpgRow0, true, H, N, H, H},   {JpgRow1, true, H, N, H, H},   {JpgRow2, true, Y, N, H, Y},
      {PhotoNode, true, Y, Y, Y, Y}, {JpgRow1, false, H, Y, H, H},  {AllRows, true, Y, Y, Y, Y},
      {JpgNode, false, N, Y, H, N},  {PhotoNode, false, N, N, N, N}, {AllRows, true, Y, N, H, Y},
  };
  Load(kMixed);
  List("JPG/JPEG (3)");
  // Every step must emit allRowsStateChanged, and the last value emitted must match the header
  // box.
  QSignalSpy allRows(&list, &FileListModel::allRowsStateChanged);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    switch (s.target) {
      case JpgNode: tree.setData(Node("JPG/JPEG (3)"), s.checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole); break;
      case PhotoNode: tree.CheckTypeNode(Node("Photo (5)"), s.checked); break;
      case AllRows: list.CheckAllRows(s.checked); break;
      // JpgRow0 to JpgRow2 map to list rows 0 to 2.
      default: list.setData(list.index(int(s.target) - JpgRow0, 0), s.checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(State(Node("JPG/JPEG (3)")), s.jpg);
    EXPECT_EQ(State(Node("PNG (2)")), s.png);
    EXPECT_EQ(State(Node("Photo (5)")), s.photo);
    EXPECT_EQ(list.AllRowsState(), s.all);
    EXPECT_EQ(list.headerData(0, Qt::Horizontal, Qt::CheckStateRole).value<Qt::CheckState>(), s.all);
    ASSERT_FALSE(allRows.isEmpty());
    EXPECT_EQ(allRows.takeLast().at(0).value<Qt::CheckState>(), s.all);
  }
  // A partial category node set by the user becomes checked as a whole.
  tree.setData(Node("Photo (5)"), Qt::PartiallyChecked, Qt::CheckStateRole);
  EXPECT_EQ(State(Node("Photo (5)")), Qt::Checked);
  EXPECT_EQ(State(Node("Audio (1)")), Qt::Unchecked);
}

// Checks are kept in the result set rather than in the listed rows, so row 1 of PNG is still
// checked after a detour through MP3. A new Load clears both the checks and the list.
TEST_F(ResultModels, ChecksSurviveListingAnotherTypeAndANewLoadEmptiesThem) {
  Load(kMixed);
  List("PNG (2)");
  list.CheckFileRow(1, true);
  List("MP3 (1)");
  EXPECT_EQ(list.CheckedRowCount(), 0);
  List("PNG (2)");
  EXPECT_EQ(list.index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
  EXPECT_EQ(list.index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(list.CheckedRowCount(), 1);
  Load(kMixed);
  EXPECT_EQ(results.CheckedCount(), 0u);
  EXPECT_EQ(list.rowCount(), 0);
}

TEST_F(ResultModels, CheckedFilesAreKeyedBySourceEngineAndRecordAndSummarised) {
  // The same record number from two engines and two sources are three entries;
  // the same record listed twice is one.
  const std::vector<Found> found = {
      {"z.jpg", 1000, 0, 0, kEngineCarving, 2}, {"y.jpg", 10, 0, 0, kEngineFastFat, 3},
      {"x.jpg", 1, 0, 0, kEngineCarving, 3},    {"w.jpg", 100, 0, 0, kEngineFastFat, 2},
  };
  // All records get number 7, so only volume and engine tell them apart; the copy of y.jpg makes
  // five rows that stand for four keys.
  auto records = MakeRecords(found);
  for (auto& r : records) r.RecordNumber = 7;
  records.push_back(records[1]);  // listed twice
  SelectedTypes all;
  ResetSelectedTypes(all);
  results.Load(records, all);
  tree.BuildTypeTree();
  List("JPG/JPEG (5)");
  list.CheckAllRows(true);
  // Sizes are 1000 + 10 + 1 + 100 = 1111 bytes.
  EXPECT_EQ(results.CheckedCount(), 4u);
  EXPECT_EQ(results.CheckedBytes(), 1111u);
  std::vector<std::string> names;
  for (const ScanLogRecord& r : results.CheckedFiles()) names.emplace_back(r.NameView());
  // (volume << 16 | engine) order: (2,FAT) (2,carving) (3,FAT) (3,carving).
  EXPECT_EQ(names, (std::vector<std::string>{"w.jpg", "z.jpg", "y.jpg", "x.jpg"}));
  // Unchecking the second copy of y.jpg unchecks its key, so both rows show unchecked.
  list.CheckFileRow(4, false);
  EXPECT_EQ(results.CheckedCount(), 3u);
  EXPECT_EQ(list.index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
  EXPECT_EQ(list.AllRowsState(), Qt::PartiallyChecked);

  // 1000 + 1 + 100 = 1101 bytes; 1101 / 1024 ≈ 1.075, shown as "1.08 KB".
  EXPECT_EQ(SelectionSummaryText("none", "Selected %s in %d files", results.CheckedCount(), results.CheckedBytes())
                .toStdString(),
            "Selected 1.08 KB in 3 files");
  // With no files checked, the first text is returned as it is.
  EXPECT_EQ(SelectionSummaryText("none", "Selected %s in %d files", 0, 0).toStdString(), "none");
}

TEST_F(ResultModels, RowsShowTheirColumnsAndTheFullRecordComesBack) {
  // 25429 s is 7 h 3 min 49 s, added to 2026-1-1 plus four days. 1536 bytes is 1.5 × 1024.
  Load({{"Holiday.JPG", 1536, k2026 + 4 * kDay + 25429 * 10000000ull}, {"DCIM", 0, 0, 1}, {"c.", 3}});
  List("JPG/JPEG (1)");
  EXPECT_EQ(Column(1), std::vector<std::string>{"Holiday.JPG"});
  EXPECT_EQ(Column(2), std::vector<std::string>{"1.50 KB"});
  EXPECT_EQ(Column(3), std::vector<std::string>{"2026-1-5 07:03:49"});
  EXPECT_EQ(Column(6), std::vector<std::string>{"JPG"});
  EXPECT_EQ(list.index(0, 1).data(FileListModel::IconPathRole).toString(), "FileIcon/image.png");
  const ScanLogRecord back = results.store().Record(list.StoreRow(0));
  // This must be the first entry so that its RecordNumber 1 and ItemId 101 match the loaded
  // record; the encoded bytes are compared so that every field counts.
  const ScanLogRecord original = MakeRecords({{"Holiday.JPG", 1536, k2026 + 4 * kDay + 25429 * 10000000ull}})[0];
  RecordBytes a{}, b{};
  EncodeRecord(back, a);
  EncodeRecord(original, b);
  EXPECT_EQ(a, b);

  // The folder shows an empty size and "folder" as its type; "c." has an empty extension and
  // counts as a plain file.
  List("UNKNOW Files (2)");  // a folder and a name ending in "."
  EXPECT_EQ(Column(2), (std::vector<std::string>{"", "3 Bytes"}));
  EXPECT_EQ(Column(3), (std::vector<std::string>{FileListModel::kNoValue, FileListModel::kNoValue}));
  EXPECT_EQ(Column(6), (std::vector<std::string>{"folder", "file"}));
}

TEST_F(ResultModels, PathColumnShowsTheFolderPathWhereTheScanLogKnowsIt) {
  Load({{"a.jpg"}, {"b.jpg", 0, 0, 0, kEngineCarving}, {"c.jpg"}, {"d.jpg"}});
  int asked = 0;
  // Carving records have no known folder, which shows as kNoValue. An empty path shows as "/";
  // every other path gets a leading slash.
  list.SetFolderPathLookup([&](const ScanLogRecord& r) -> std::optional<std::string> {
    ++asked;
    if (r.EngineCode == kEngineCarving) return std::nullopt;
    if (r.NameView() == "a.jpg") return "DCIM/100CANON/";
    if (r.NameView() == "c.jpg") return "";
    return "Album/";
  });
  List("JPG/JPEG (4)");
  EXPECT_EQ(Column(5), (std::vector<std::string>{"/DCIM/100CANON/", FileListModel::kNoValue, "/", "/Album/"}));
  // Reading the column a second time must not ask again, so the lookup result is kept per record.
  Column(5);
  EXPECT_EQ(asked, 4);  // asked once per record
  list.SortFileList(FileListModel::Path);  // Path keeps direction 0: descending, unknown last
  // Descending by text: "/DCIM/100CANON/" before "/Album/" before "/", with the unknown b.jpg
  // placed last.
  EXPECT_EQ(Column(1), (std::vector<std::string>{"a.jpg", "d.jpg", "c.jpg", "b.jpg"}));
}

TEST_F(ResultModels, SortingEachColumnInItsDirectionsKeepingTiesInOrder) {
  // b.jpg and A.jpg share a size of 30, and b.jpg and a.JPG share a time; both pairs test that
  // ties keep their order.
  const std::vector<Found> found = {
      {"b.jpg", 30, k2026 + 40 * kDay},      // 2026-2-10
      {"A.jpg", 30, k2026 + 280 * kDay},     // 2026-10-8
      {"c.jpg", 5, 0},                       // no time
      {"sub", 0, k2026, 1},                  // a folder named like no file type
      {"a.JPG", 900, k2026 + 40 * kDay},
  };
  struct Case {
    int column;
    int clicks;
    std::vector<std::string> names;
    const char* image;
  };
  const std::vector<Case> cases = {
      // Names ignore case; ties ("A.jpg", "a.JPG") keep their order.
      {FileListModel::FileName, 1, {"A.jpg", "a.JPG", "b.jpg", "c.jpg", "sub"}, "list_header_asc.png"},
      {FileListModel::FileName, 2, {"sub", "c.jpg", "b.jpg", "A.jpg", "a.JPG"}, "list_header_desc.png"},
      // Size: first descending with folders last, then ascending with folders first.
      {FileListModel::Size, 1, {"a.JPG", "b.jpg", "A.jpg", "c.jpg", "sub"}, "list_header_desc.png"},
      {FileListModel::Size, 2, {"sub", "c.jpg", "b.jpg", "A.jpg", "a.JPG"}, "list_header_asc.png"},
      // Dates by time, not by text ("2026-10-8" after "2026-2-10"); no time first.
      {FileListModel::ModifiedTime, 2, {"c.jpg", "sub", "b.jpg", "a.JPG", "A.jpg"}, "list_header_asc.png"},
      {FileListModel::CreatedTime, 1, {"A.jpg", "b.jpg", "a.JPG", "sub", "c.jpg"}, "list_header_desc.png"},
      {FileListModel::Type, 1, {"sub", "b.jpg", "A.jpg", "c.jpg", "a.JPG"}, "list_header_asc.png"},
  };
  // Each case builds a new set and model, so the click count starts from an unsorted list each
  // time.
  for (const Case& c : cases) {
    // column × 10 + clicks names the case, e.g. 22 is the second click on Size.
    SCOPED_TRACE(c.column * 10 + c.clicks);
    ResultSet set;
    FileListModel model(set);
    SelectedTypes all;
    ResetSelectedTypes(all);
    auto records = MakeRecords(found);
    for (auto& r : records)
      if (r.IsFolderRecord()) r.SetName("sub.jpg");  // one type for all
    set.Load(records, all);
    model.ListTypeFiles(0);
    // A Size click gives a.JPG (900), then b.jpg and A.jpg (30, in load order), then c.jpg (5),
    // then the folder last.
    for (int i = 0; i < c.clicks; ++i) EXPECT_TRUE(model.SortFileList(c.column));
    std::vector<std::string> names;
    for (int r = 0; r < model.rowCount(); ++r) {
      std::string name = model.index(r, FileListModel::FileName).data().toString().toStdString();
      names.push_back(name == "sub.jpg" ? "sub" : name);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_TRUE(model.headerData(c.column, Qt::Horizontal, FileListModel::HeaderImageRole)
                    .toString()
                    .contains(QString::fromLatin1(c.image)));
  }
  // The check box column cannot be sorted and reports false.
  EXPECT_FALSE(list.SortFileList(FileListModel::CheckAll));
}

}  // namespace
}  // namespace selvane::app
