// The one place through which the program creates files for the user
// (recovered files, folders, preview copies, disk images). Names that come from
// a disk are untrusted: they are made safe before they touch the file system,
// and nothing is ever written outside the folder it is meant for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/result_codes.h"

namespace selvane {

// A name from disk made safe as one path component: "/", NUL and control
// characters replaced, leading dots removed (no hidden files, no "." or ".."),
// an empty name replaced, cut to 255 bytes
// at a character boundary (keeping the extension), and still recognisable.
std::string SanitizeName(std::string_view nameFromDisk);

// folder + "/" + SanitizeName(name): always a direct child of folder.
std::string JoinBelow(const std::string& folder, std::string_view nameFromDisk);

// Creates the folder and its missing parents; refuses "." and ".." components.
ResultCode CreateFolders(const std::string& folder);

// Creates (or truncates) the file at path for writing, with its missing parent
// folders. Refuses a path with a "." or ".." component (kInvalidParameter),
// never follows a symbolic link in the last component and writes only regular
// files (kAccessDenied otherwise). The file's permissions are never wider
// than `mode` (a file that was there keeps no wider ones either).
ResultCode CreateOutputFile(const std::string& path, FileHandle& out, unsigned mode = 0644);

// "<folder><title>(n)<ext>" for path "<folder><title><ext>"; a dot inside a
// folder name or at the start of a name starts no extension.
std::string NumberedPath(const std::string& path, uint64_t n);

// "<folder><title>.incomplete<ext>": where a file's data is written until it
// is complete, and where it stays when it could not be completed.
std::string IncompletePath(const std::string& path);

// A recovered file being written. Its data goes to IncompletePath(path) and
// takes its own name only in Complete(), so a file cut short (an error, a full
// destination, Ctrl-C, a killed process) is never mistaken for a whole one.
// A file given up without Complete() keeps what was written under the
// incomplete name (nothing stays when nothing was written).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates (or truncates) the incomplete file for `path`, as CreateOutputFile.
  ResultCode Create(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  const FileHandle& handle() const { return file_; }

  // Gives the written data its name: `path` when nothing is there; when a file
  // with the same bytes is there already (an earlier run), the new copy is
  // dropped and that file counts; otherwise the first free "<title>(n)<ext>".
  ResultCode Complete();
  // Where the file is: its final name after Complete(), else the given path.
  const std::string& path() const { return path_; }

 private:
  FileHandle file_;
  std::string path_;
  std::string partialPath_;
  bool complete_ = false;
};

// True when `path` is `folder` or lies below it (after resolving what exists).
bool IsBelow(const std::string& path, const std::string& folder);

}  // namespace selvane
