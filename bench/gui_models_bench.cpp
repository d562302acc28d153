// The result page's models with 100,000 and 1,000,000 found records, shown in
// real views on the offscreen platform: from the search's records to the type
// tree and file list shown, sorting by each column, and checking a category.
// Prints the time of each step and the process's memory.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTreeView>
#include <cstdio>
#include <fstream>
#include <random>

#include "app/models/file_list_model.h"
#include "app/models/type_tree_model.h"

using namespace selvane;
using namespace selvane::app;

namespace {

// Found files as a deep scan of a camera card gives them: mostly pictures.
std::vector<ScanLogRecord> MakeRecords(size_t count) {
  static const char* const kTypes[] = {"jpg", "jpg", "jpg", "jpg", "jpg", "jpg", "JPG", "png", "mp3", "mp4",
                                       "pdf", "docx", "zip", "xyz", "cr2", "mov", "txt", "avi", "wav", "dat"};
  std::mt19937_64 random(42);
  std::vector<ScanLogRecord> records(count);
  char name[64];
  for (size_t i = 0; i < count; ++i) {
    ScanLogRecord& r = records[i];
    r.VolumeLetter = 2;
    r.EngineCode = random() % 3 == 0 ? kEngineCarving : kEngineFastFat;
    r.Intact = 1;
    r.RecordNumber = uint32_t(i + 1);
    r.FileSize = random() % (8u << 20);
    r.WriteTime = 132000000000000000ull + random() % 40000000000000000ull;
    r.CreationTime = r.WriteTime - random() % 1000000000000ull;
    std::snprintf(name, sizeof name, "IMG_%07llu.%s", static_cast<unsigned long long>(random() % 10000000),
                  kTypes[random() % std::size(kTypes)]);
    r.SetName(name);
  }
  return records;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

double CpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall time of a step (and the CPU time it took, which other work on a shared
// machine does not inflate).
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename F>
Timing Millis(F&& work) {
  QElapsedTimer clock;
  const double cpuStart = CpuMillis();
  clock.start();
  work();
  QCoreApplication::processEvents();
  return {double(clock.nsecsElapsed()) / 1e6, CpuMillis() - cpuStart};
}

void Run(size_t count) {
  std::vector<ScanLogRecord> records = MakeRecords(count);
  SelectedTypes selected;
  ResetSelectedTypes(selected);

  ResultSet results;
  TypeTreeModel tree(results);
  FileListModel list(results);
  list.SetFolderPathLookup([](const ScanLogRecord& r) -> std::optional<std::string> {
    if (r.EngineCode == kEngineCarving) return std::nullopt;
    return "DCIM/" + std::to_string(100 + r.RecordNumber % 50) + "CANON/";
  });
  QTreeView treeView;
  QTableView listView;
  treeView.setUniformRowHeights(true);
  treeView.setModel(&tree);
  listView.setModel(&list);
  treeView.resize(300, 600);
  listView.resize(900, 600);
  treeView.show();
  listView.show();

  const Timing load = Millis([&] {
    results.Load(records, selected);  // the tree rebuilds itself from the new results
    treeView.expandAll();
    const QModelIndex first = tree.FirstTypeNode();
    treeView.setCurrentIndex(first);
    list.ListTypeFiles(first.data(TypeTreeModel::TypeIndexRole).toInt());
    listView.setCurrentIndex(list.index(0, FileListModel::FileName));
    listView.repaint();
  });
  records = {};
  records.shrink_to_fit();
  std::printf("%zu records: tree and list shown in %.0f ms (cpu %.0f ms)\n", count, load.wall, load.cpu);

  // Sorting and checking work on the largest type, the worst case a user meets.
  uint32_t largest = 0;
  for (uint32_t t = 0; t < results.store().types().size(); ++t)
    if (results.store().types()[t].rows.size() > results.store().types()[largest].rows.size()) largest = t;
  const Timing listing = Millis([&] {
    list.ListTypeFiles(int(largest));
    listView.repaint();
  });
  std::printf("  listing the largest type (%d rows) %.0f ms (cpu %.0f ms)\n", list.rowCount(), listing.wall, listing.cpu);

  static const char* const kColumns[] = {"", "FileName", "Size", "ModifiedTime", "CreatedTime", "Path", "Type"};
  for (int column = FileListModel::FileName; column < FileListModel::ColumnCount; ++column) {
    const Timing first = Millis([&] {
      list.SortFileList(column);
      listView.repaint();
    });
    const Timing second = Millis([&] {
      list.SortFileList(column);
      listView.repaint();
    });
    std::printf("  sort by %-12s %5.0f ms (cpu %5.0f), again in the other direction %5.0f ms (cpu %5.0f)\n",
                kColumns[column], first.wall, first.cpu, second.wall, second.cpu);
  }
  const QModelIndex photo = tree.index(0, 0);
  const Timing check = Millis([&] {
    tree.CheckTypeNode(photo, true);
    treeView.repaint();
    listView.repaint();
  });
  const Timing uncheck = Millis([&] {
    tree.CheckTypeNode(photo, false);
    treeView.repaint();
    listView.repaint();
  });
  std::printf("  check the category %s: %.0f ms (cpu %.0f), uncheck %.0f ms (cpu %.0f)\n",
              qPrintable(photo.data().toString()), check.wall, check.cpu, uncheck.wall, uncheck.cpu);
  std::printf("  resident %.0f MiB with the results loaded (peak %.0f MiB, the search's records included)\n",
              ResidentMiB(), PeakMiB());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  size_t counts[] = {100000, 1000000};
  for (size_t count : counts) Run(count);
  return 0;
}
