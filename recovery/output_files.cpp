#include "recovery/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

namespace selvane {
namespace {

constexpr size_t kMaxNameBytes = 255;         // the limit of Linux file systems
constexpr size_t kMaxKeptExtensionBytes = 32;  // a longer "extension" is cut like the rest

// Bytes that no name may hold: the separator, NUL and other control
// characters, and the characters Windows file systems reject (a FAT, exFAT or
// NTFS stick is a common destination).
bool IsForbiddenByte(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
  }
}

// Length of the valid UTF-8 sequence at text[i], 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  uint32_t cp = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return length;
}

bool IsClimbingComponent(std::string_view component) { return component == "." || component == ".."; }

// Checks that no component of path is "." or "..".
bool HasClimbingComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (IsClimbingComponent(component)) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

ResultCode MakeOneFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0) return kSuccess;
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kSuccess : kAlreadyExists;
  return ResultFromErrno(err, true);
}

std::string WithoutTrailingSlashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string SanitizeName(std::string_view nameFromDisk) {
  std::string name;
  name.reserve(nameFromDisk.size());
  for (size_t i = 0; i < nameFromDisk.size();) {
    size_t length = Utf8SequenceLength(nameFromDisk, i);
    if (length == 0 || (length == 1 && IsForbiddenByte(static_cast<unsigned char>(nameFromDisk[i])))) {
      name += '_';
      i += 1;
    } else {
      name.append(nameFromDisk.substr(i, length));
      i += length;
    }
  }
  // A recovered file never becomes hidden, nor "." or "..": leading dots go.
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return "_";

  if (name.size() > kMaxNameBytes) {
    size_t dot = name.rfind('.');
    size_t extension = (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes)
                           ? name.size() - dot
                           : 0;
    size_t stem = Utf8PrefixLength(std::string_view(name).substr(0, name.size() - extension), kMaxNameBytes - extension);
    name = name.substr(0, stem) + name.substr(name.size() - extension);
  }
  return name;
}

std::string JoinBelow(const std::string& folder, std::string_view nameFromDisk) {
  std::string base = WithoutTrailingSlashes(folder);
  if (base != "/") base += '/';
  return base + SanitizeName(nameFromDisk);
}

ResultCode CreateFolders(const std::string& folder) {
  if (folder.empty()) return kInvalidParameter;
  if (HasClimbingComponent(folder)) return kInvalidParameter;
  std::string path = WithoutTrailingSlashes(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kSuccess : kAlreadyExists;
  // Create each missing component from the top down.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;  // "a//b"
    if (ResultCode rc = MakeOneFolder(path.substr(0, slash)); rc != kSuccess) return rc;
  }
  return MakeOneFolder(path);
}

ResultCode CreateOutputFile(const std::string& path, FileHandle& out, unsigned mode) {
  out.Close();
  if (path.empty() || path.back() == '/' || HasClimbingComponent(path)) return kInvalidParameter;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (ResultCode rc = CreateFolders(path.substr(0, slash)); rc != kSuccess) return rc;
  }
  // O_NONBLOCK keeps a FIFO in the way from blocking the open; only a regular
  // file is ever written (O_TRUNC does nothing to FIFOs and devices).
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode_t(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return (errno == ELOOP || errno == ENXIO) ? kAccessDenied : LastResult(true);
  FileHandle file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LastResult();
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if ((st.st_mode & 0777 & ~mode) != 0 && ::fchmod(fd, st.st_mode & 0777 & mode) != 0) return LastResult();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out = std::move(file);
  return kSuccess;
}

namespace {

// Start of the extension of the name at the end of path (path.size() when none).
size_t ExtensionStart(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  return (dot == std::string::npos || dot < nameStart) ? path.size() : dot;
}

// Whether the two files hold the same bytes.
bool SameContent(const std::string& onePath, const std::string& otherPath) {
  FileHandle a, b;
  if (OpenFile(onePath, OpenMode::ReadOnly, a) != kSuccess || OpenFile(otherPath, OpenMode::ReadOnly, b) != kSuccess)
    return false;
  uint64_t sizeA = 0, sizeB = 0;
  if (a.Size(sizeA) != kSuccess || b.Size(sizeB) != kSuccess || sizeA != sizeB) return false;
  constexpr size_t kChunk = 1 << 16;
  std::vector<uint8_t> bufferA(kChunk), bufferB(kChunk);
  for (uint64_t offset = 0; offset < sizeA;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, sizeA - offset));
    const ssize_t gotA = a.ReadAt(bufferA.data(), want, offset);
    const ssize_t gotB = b.ReadAt(bufferB.data(), want, offset);
    if (gotA <= 0 || gotA != gotB || std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(gotA)) != 0)
      return false;
    offset += static_cast<uint64_t>(gotA);
  }
  return true;
}

// Renames from -> to unless something is at `to`; EEXIST when something is.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag (some FUSE drivers): check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string NumberedPath(const std::string& path, uint64_t n) {
  const size_t extension = ExtensionStart(path);
  return path.substr(0, extension) + "(" + std::to_string(n) + ")" + path.substr(extension);
}

std::string IncompletePath(const std::string& path) {
  constexpr std::string_view kMark = ".incomplete";
  const size_t extension = ExtensionStart(path);
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The mark must not push the name past the limit: cut the title instead.
  const size_t nameBytes = path.size() - nameStart + kMark.size();
  size_t titleEnd = extension;
  if (nameBytes > kMaxNameBytes) {
    const size_t title = extension - nameStart;
    const size_t keep = nameBytes - kMaxNameBytes >= title ? 0 : title - (nameBytes - kMaxNameBytes);
    titleEnd = nameStart + Utf8PrefixLength(std::string_view(path).substr(nameStart, title), keep);
  }
  return path.substr(0, titleEnd) + std::string(kMark) + path.substr(extension);
}

OutputFile::~OutputFile() {
  if (complete_ || !file_.IsOpen()) return;
  uint64_t size = 0;
  const bool empty = file_.Size(size) == kSuccess && size == 0;
  file_.Close();
  if (empty) ::unlink(partialPath_.c_str());
}

ResultCode OutputFile::Create(const std::string& path) {
  path_ = path;
  partialPath_ = IncompletePath(path);
  complete_ = false;
  return CreateOutputFile(partialPath_, file_);
}

ResultCode OutputFile::Complete() {
  if (!file_.IsOpen()) return kInvalidHandle;
  const std::string wanted = path_;
  for (uint64_t n = 0;; ++n) {
    const std::string candidate = n == 0 ? wanted : NumberedPath(wanted, n);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && SameContent(partialPath_, candidate)) {
        // An earlier run wrote this file whole: keep that copy.
        file_.Close();
        ::unlink(partialPath_.c_str());
        path_ = candidate;
        complete_ = true;
        return kSuccess;
      }
      continue;
    }
    const int err = RenameNoReplace(partialPath_, candidate);
    if (err == EEXIST) continue;
    if (err != 0) return ResultFromErrno(err, true);
    file_.Close();
    path_ = candidate;
    complete_ = true;
    return kSuccess;
  }
}

bool IsBelow(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string inner = fs::weakly_canonical(fs::absolute(path, ec), ec).string();
  if (ec) return false;
  std::string outer = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
  if (ec) return false;
  inner = WithoutTrailingSlashes(inner);
  outer = WithoutTrailingSlashes(outer);
  if (outer == "/") return true;
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

}  // namespace selvane
