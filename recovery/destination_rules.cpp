/*
 * Builds where a recovered file or folder lands: a category folder chosen by extension, then the
 * record's original folders and its own name, each passed through JoinBelow.
 */
#include "recovery/destination_rules.h"

#include <array>

#include "platform/file_status.h"
#include "platform/output_files.h"
#include "results/categories.h"

namespace selvane {
namespace {

struct CategoryFolder {
  std::string_view list;
  std::string_view folder;
};

// Order matters: the first list holding the extension picks the folder.
constexpr std::array<CategoryFolder, 5> kCategoryFolders = {{
    {kPictureList, "photo"},
    {kAudioList, "audio"},
    {kVideoList, "video"},
    {kDocumentList, "document"},
    {kArchiveList, "archive"},
}};

}  // namespace

std::string_view CategoryFolderOf(std::string_view name) {
  std::string_view extension = ExtensionOf(name);
  for (const CategoryFolder& category : kCategoryFolders)
    if (ListContains(category.list, extension)) return category.folder;
  return "others";
}

std::string DestinationText(std::string_view chosenFolder) {
  while (!chosenFolder.empty() && chosenFolder.back() == '/') chosenFolder.remove_suffix(1);
  return std::string(chosenFolder);
}

int32_t CountSeparators(std::string_view path) {
  int32_t count = 0;
  // The last character is never counted: "a/b/" gives 1, "/a/b" gives 2.
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (path[i] == '/') ++count;
  return count;
}

std::string RecoveryPathOf(const std::string& destination, const ScanLogRecord& record,
                           std::string_view originalFolders) {
  std::string_view name = record.NameView();
  std::string folder = destination + "/" + std::string(CategoryFolderOf(name));
  while (!originalFolders.empty()) {
    const size_t slash = originalFolders.find('/');
    // Empty parts from doubled slashes are skipped, and the loop ends once the text runs out:
    // "Photos/2019/" adds Photos, then 2019.
    const std::string_view part = originalFolders.substr(0, slash);
    if (!part.empty()) folder = JoinBelow(folder, part);
    if (slash == std::string_view::npos) break;
    originalFolders.remove_prefix(slash + 1);
  }
  const std::string path = JoinBelow(folder, name);
  // A file finds its free name when it is complete (OutputFile::Complete), so
  // a second run can tell the files it wrote already; a folder merges into a
  // folder of its name.
  if (!record.IsFolderRecord()) return path;
  // A folder record whose path is taken by something other than a folder gets the name
  // MakeUniquePath gives; an existing folder is reused as it is.
  if (const auto status = StatusOf(path); status && status->kind != FileKind::Folder) return MakeUniquePath(path);
  return path;
}

}  // namespace selvane
