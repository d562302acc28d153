/*
 * Reads and writes the key=value descriptor kept in each scan folder, and builds the list of all
 * scans from those descriptors. For folders whose descriptor is missing or unreadable, it falls
 * back to the scan history. Values go through Escaped on writing and through Unescaped on reading,
 * the latter only from format 2 on. FindScan is built on ListScans, and both ListScans and
 * ScanSession rely on LogFilesIn to find a folder's logs.
 */
#include "cli/scan_descriptor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/file_handle.h"
#include "platform/state_files.h"
#include "platform/user_folders.h"
#include "results/scan_history.h"

namespace selvane::cli {
namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t Number(const std::string& text) {
  uint64_t value = 0;
  // from_chars leaves value at zero on empty or non-numeric text, so every missing key reads as 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Hex(uint64_t value) {
  char text[17];
  // Always sixteen lowercase hex digits, zero-padded, which strtoull with base 16 reads back in
  // ReadScanDescriptor.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Values are single lines: line breaks and the backslash are escaped.
std::string Escaped(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string Unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end is kept as it is; any other backslash takes the next
    // character, so an unknown pair such as "\x" becomes "x".
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// Strips trailing slashes but keeps a lone "/", so "/a//" becomes "/a" and "/" stays the root.
std::string Trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string ScanDescriptor::Kind() const {
  if (target.image) return "image";
  if (!target.imagePath.empty()) return "image-partition";
  // An image path without the image flag is a partition inside an image; otherwise a nonzero
  // partition number or start sector marks a partition of a drive.
  return target.partition != 0 || target.firstSector != 0 ? "partition" : "drive";
}

ResultCode WriteScanDescriptor(const ScanDescriptor& d) {
  std::ostringstream text;
  text << "# Selvane scan: what was scanned, for listing and recovering without scanning again\n";
  text << "format=2\n";
  text << "source=" << Escaped(d.source) << "\n";
  text << "kind=" << d.Kind() << "\n";
  if (!d.target.imagePath.empty()) text << "image=" << Escaped(d.target.imagePath) << "\n";
  if (!d.target.devicePath.empty()) text << "device=" << Escaped(d.target.devicePath) << "\n";
  text << "label=" << Escaped(d.target.label) << "\n";
  text << "partition=" << d.target.partition << "\n";
  text << "first_sector=" << d.target.firstSector << "\n";
  text << "sector_count=" << d.target.sectorCount << "\n";
  text << "sector_size=" << d.target.sectorSize << "\n";
  text << "volume=" << d.target.sourceId << "\n";
  // Only two modes are written, and ReadScanDescriptor reads any text other than "fast" as the
  // deep mode.
  text << "mode=" << (d.mode == ScanMode::Fast ? "fast" : "deep") << "\n";
  text << "started=" << d.started << "\n";
  text << "state=" << d.state << "\n";
  text << "percent=" << d.percent << "\n";
  text << "unreadable_ranges=" << d.unreadableRanges << "\n";
  text << "unreadable_first_sector=" << d.unreadableFirstSector << "\n";
  text << "unreadable_bytes=" << d.unreadableBytes << "\n";
  text << "files=" << d.files << "\n";
  text << "folders=" << d.folders << "\n";
  text << "fingerprint=" << Hex(d.fingerprint) << "\n";
  // Each log gets its own repeated log= line, which the reader collects in order.
  for (const std::string& log : d.logs) text << "log=" << Escaped(log) << "\n";
  const std::string bytes = text.str();

  const std::string path = Trimmed(d.folder) + "/" + kDescriptorName;
  return ReplaceFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool ReadScanDescriptor(const std::string& folder, ScanDescriptor& out) {
  const std::string path = Trimmed(folder) + "/" + kDescriptorName;
  FileHandle file;
  if (OpenFile(path, OpenMode::ReadOnly, file) != kSuccess) return false;
  uint64_t size = 0;
  // Files over 1 MiB are refused rather than read.
  if (file.Size(size) != kSuccess || size > (1u << 20)) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  // An empty file skips the read; its values then all default, and the missing kind makes the
  // function return false.
  if (size && file.ReadAt(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(size)) return false;

  std::map<std::string, std::string> values;
  std::istringstream lines(bytes);
  std::string line, kind;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // A repeated key keeps its last value, except log, whose lines are all kept.
    if (key == "log")
      out.logs.push_back(value);
    else
      values[key] = value;
  }
  // Format 1 wrote values as they were (a line break became a blank).
  if (Number(values["format"]) >= 2) {
    // A file without a format key reads as format 0 and is also taken as it stands, without
    // unescaping.
    for (auto& [key, value] : values) value = Unescaped(value);
    for (std::string& log : out.logs) log = Unescaped(log);
  }
  // out is filled and marked described before the kind checks below, so on a false return it holds
  // partial values; ListScans resets it.
  out.described = true;
  out.source = values["source"];
  kind = values["kind"];
  out.target.image = kind == "image";
  out.target.imagePath = values["image"];
  out.target.devicePath = values["device"];
  out.target.label = values["label"];
  out.target.partition = static_cast<uint32_t>(Number(values["partition"]));
  out.target.firstSector = Number(values["first_sector"]);
  out.target.sectorCount = Number(values["sector_count"]);
  out.target.sectorSize = static_cast<uint32_t>(Number(values["sector_size"]));
  // A missing or zero sector size falls back to 512 bytes.
  if (out.target.sectorSize == 0) out.target.sectorSize = 512;
  out.target.sourceId = static_cast<uint16_t>(Number(values["volume"]));
  out.mode = values["mode"] == "fast" ? ScanMode::Fast : ScanMode::Professional;
  out.started = values["started"];
  out.state = values["state"];
  // Clamped so no stored value shows above 100 %.
  out.percent = static_cast<uint32_t>(std::min<uint64_t>(Number(values["percent"]), 100));
  out.unreadableRanges = Number(values["unreadable_ranges"]);
  out.unreadableFirstSector = Number(values["unreadable_first_sector"]);
  out.unreadableBytes = Number(values["unreadable_bytes"]);
  out.files = Number(values["files"]);
  out.folders = Number(values["folders"]);
  out.fingerprint = std::strtoull(values["fingerprint"].c_str(), nullptr, 16);
  // Sources of kinds this version does not know are not reopened.
  if (kind != "image" && kind != "image-partition" && kind != "drive" && kind != "partition") return false;
  // Each image kind needs its image path and each drive kind its device path, since Reopen uses
  // them to reach the source again.
  if ((kind == "image" || kind == "image-partition") && out.target.imagePath.empty()) return false;
  if ((kind == "drive" || kind == "partition") && out.target.devicePath.empty()) return false;
  return true;
}

std::string ShownState(const ScanDescriptor& scan) {
  if (CScanHistory::IsScanRunning(scan.folder)) return "running";
  // A stored "running" whose process no longer holds the folder, or no state at all, means the
  // scan ended without recording how.
  if (scan.state == "running" || scan.state.empty()) return "interrupted";
  return scan.state;
}

std::vector<ScanDescriptor> ListScans() {
  std::vector<ScanDescriptor> scans;
  CScanHistory& history = CScanHistory::Instance();
  history.Reload();  // as other processes left it
  const std::string root = history.Root();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    // Only names made of digits are scan folders; other entries in the root are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    // At most 18 digits keeps the number below 10^18, well inside uint64_t.
    if (!entry.is_directory(ec) || name.size() > 18) continue;
    ScanDescriptor d;
    d.number = Number(name);
    d.folder = entry.path().string() + "/";
    if (!ReadScanDescriptor(d.folder, d)) {
      // A failed read may have left partial values in d, so it starts over from defaults.
      d = ScanDescriptor{};
      d.number = Number(name);
      d.folder = entry.path().string() + "/";
      // damaged means a descriptor file exists but could not be read; a missing descriptor leaves
      // it false.
      d.damaged = fs::exists(d.folder + kDescriptorName, ec);
      // A deep scan the history remembers: its source and how far it got.
      for (const ScanHistoryEntry& e : history.Entries()) {
        // If several history entries share the folder, the last one wins.
        if (Trimmed(e.folder) != Trimmed(d.folder)) continue;
        d.mode = ScanMode::Professional;
        // A zero runLength is read as a walk that reached its end.
        d.state = e.walk.runLength == 0 ? "finished" : "stopped";
        d.files = e.walk.filesFound;
        if (!e.imagePath.empty()) {
          d.source = e.imagePath;
          d.target.image = true;
          d.target.imagePath = e.imagePath;
        } else {
          d.source = "drive " + std::to_string(e.driveNumber) + " sectors " + std::to_string(e.firstSector) + "+" +
                     std::to_string(e.sectorCount);
        }
      }
      if (d.source.empty()) d.source = "?";
      // Only a folder with an unreadable descriptor and no history entry gets "damaged", the state
      // ChooseScan refuses.
      if (d.damaged && d.state.empty()) d.state = "damaged";
    }
    d.logs = {};
    // The log names always come from the folder as it is now, replacing any names the descriptor
    // stored.
    for (const std::string& log : LogFilesIn(d.folder)) d.logs.push_back(fs::path(log).filename().string());
    scans.push_back(std::move(d));
  }
  std::sort(scans.begin(), scans.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return scans;
}

bool FindScan(uint64_t number, ScanDescriptor& out) {
  for (ScanDescriptor& d : ListScans())
    if (d.number == number) {
      out = std::move(d);
      return true;
    }
  return false;
}

std::vector<std::string> LogFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Hidden names are skipped, which leaves out the .scan descriptor itself, and so are the
    // _Relation and _DirInfo companion files.
    if (!entry.is_regular_file(ec) || name.empty() || name[0] == '.' || EndsWith(name, "_Relation") ||
        EndsWith(name, "_DirInfo"))
      continue;
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string NowIso() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace selvane::cli
