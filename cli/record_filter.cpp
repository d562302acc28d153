/*
 * Turns the listing options into a RecordFilter and tests scan log records against it.
 * ParseRecordFilter resets the filter, checks the categories and sizes, and fills it. Matches then
 * requires a record to pass every criterion that was set. Several values given for one option act
 * as alternatives.
 */
#include "cli/record_filter.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "recovery/destination_rules.h"
#include "results/categories.h"
#include "results/selected_types.h"
#include "results/type_names.h"
#include "platform/text.h"

namespace selvane::cli {
namespace {

// Options may repeat, and each value may hold a comma-separated list. For example, "photo,,video"
// and "audio" give photo, video and audio, with the empty part dropped.
std::vector<std::string> SplitList(const std::vector<std::string>& values) {
  std::vector<std::string> parts;
  for (const std::string& value : values) {
    std::stringstream stream(value);
    std::string part;
    while (std::getline(stream, part, ','))
      if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::vector<std::string> Values(const ParsedArguments& parsed, const std::string& name) {
  auto it = parsed.options.find(name);
  return it == parsed.options.end() ? std::vector<std::string>{} : it->second;
}

// The extensions a type key stands for: those of every type option that
// carries the key ("jpg" also takes "jpeg", "doc" also "docx"), or the key alone.
void AddTypeKey(std::string key, RecordFilter& filter) {
  key = AsciiLower(key);
  // A leading dot is dropped, so ".JPG" and "jpg" are the same key. "other" selects files whose
  // category is others, instead of an extension.
  if (!key.empty() && key[0] == '.') key.erase(0, 1);
  if (key == "other") {
    filter.otherType = true;
    return;
  }
  filter.extensions.insert(key);
  for (const TypeOption& option : TypeOptions()) {
    std::vector<std::string> keys;
    std::stringstream stream{std::string(option.keys)};
    std::string part;
    bool carries = false;
    // option.keys is a list separated by "|". If any entry equals the key, all entries are added,
    // so one alias brings in its whole group.
    while (std::getline(stream, part, '|')) {
      keys.push_back(part);
      carries = carries || part == key;
    }
    if (carries)
      for (const std::string& k : keys)
        if (!k.empty()) filter.extensions.insert(k);
  }
}

bool Glob(const std::string& pattern, const std::string& text) {
  // FNM_CASEFOLD makes the match ignore case. Without FNM_PATHNAME, a * also matches across
  // slashes in a path.
  return ::fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace

const std::vector<std::string>& CategoryNames() {
  static const std::vector<std::string> names = {"photo", "audio", "video", "document", "archive", "others"};
  return names;
}

bool ParseSize(const std::string& text, uint64_t& bytes) {
  if (text.empty()) return false;
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  // stod accepts leading whitespace, a sign and forms such as "inf" or "nan", so those are
  // rejected here.
  if (!std::isfinite(value) || value < 0 || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  std::string unit = AsciiLower(text.substr(used));
  // The unit is case-insensitive and may end in "ib" or "b". For example, "2M", "2mb" and "2MiB"
  // all give 2 × 1048576 = 2097152 bytes, since every unit is a power of 1024.
  if (unit.size() >= 2 && unit.substr(unit.size() - 2) == "ib")
    unit.resize(unit.size() - 2);
  else if (unit.size() >= 1 && unit.back() == 'b')
    unit.pop_back();
  double scale = 1;
  if (unit == "k") scale = 1024.0;
  else if (unit == "m") scale = 1024.0 * 1024;
  else if (unit == "g") scale = 1024.0 * 1024 * 1024;
  else if (unit == "t") scale = 1024.0 * 1024 * 1024 * 1024;
  else if (!unit.empty()) return false;
  const double result = value * scale;
  if (result >= 18446744073709551615.0) return false;
  bytes = static_cast<uint64_t>(std::llround(result));
  return true;
}

bool ParseRecordFilter(const ParsedArguments& parsed, RecordFilter& filter, std::string& error) {
  filter = RecordFilter{};
  for (std::string category : SplitList(Values(parsed, "--category"))) {
    category = AsciiLower(category);
    // "other" is accepted as another name for the category others.
    if (category == "other") category = "others";
    const auto& names = CategoryNames();
    if (std::find(names.begin(), names.end(), category) == names.end()) {
      error = "unknown category \"" + category + "\" (photo, audio, video, document, archive, others)";
      return false;
    }
    filter.categories.insert(category);
  }
  for (const std::string& key : SplitList(Values(parsed, "--type"))) AddTypeKey(key, filter);
  filter.names = Values(parsed, "--name");
  filter.paths = Values(parsed, "--path");
  for (const char* name : {"--min-size", "--max-size"}) {
    if (auto text = parsed.Option(name)) {
      uint64_t bytes = 0;
      if (!ParseSize(*text, bytes)) {
        error = std::string(name) + " takes a size such as 1500, 64K, 2M or 1.5G, not \"" + *text + "\"";
        return false;
      }
      (std::string(name) == "--min-size" ? filter.minSize : filter.maxSize) = bytes;
    }
  }
  filter.intactOnly = parsed.Has("--intact");
  return true;
}

bool RecordFilter::Active() const {
  return !categories.empty() || !extensions.empty() || otherType || !names.empty() || !paths.empty() || minSize ||
         maxSize || intactOnly;
}

bool RecordFilter::Matches(const ScanLogRecord& record, const std::string& path) const {
  // A folder record passes only when no criterion is set, so any active filter leaves only files.
  if (record.IsFolderRecord()) return !Active();
  const std::string_view name = record.NameView();
  if (!categories.empty() && !categories.count(std::string(CategoryFolderOf(name)))) return false;
  // A type filter passes a file whose extension or normalised type name was selected. It also
  // passes a file whose category is others when "other" was asked for; either one is enough.
  if (!extensions.empty() || otherType) {
    const std::string extension = AsciiLower(ExtensionOf(name));
    // Also the type as JSON names it ("unknow" for a name without extension).
    const bool typed = extensions.count(extension) > 0 || extensions.count(NormalisedTypeName(name)) > 0;
    const bool other = otherType && CategoryFolderOf(name) == "others";
    if (!typed && !other) return false;
  }
  if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const auto& g) { return Glob(g, std::string(name)); }))
    return false;
  if (!paths.empty() && std::none_of(paths.begin(), paths.end(), [&](const auto& g) { return Glob(g, path); }))
    return false;
  // Both size bounds are inclusive. For example, --min-size 1K and --max-size 1K both keep a
  // 1024-byte file.
  if (minSize && record.FileSize < *minSize) return false;
  if (maxSize && record.FileSize > *maxSize) return false;
  // --intact keeps only records whose Intact field is nonzero.
  if (intactOnly && record.Intact == 0) return false;
  return true;
}

}  // namespace selvane::cli
