/*
 * Keeps the check state of the loaded results next to the store. Rows come in through Clear, Add
 * and Finish; Finish groups the types, resets every flag and count, and builds the key order and
 * the map of rows that share a key. Each check goes through ApplyCheck, which moves together the
 * canonical row's flag, the global count and byte sum, and the per-type counts, so that one
 * checksChanged can report the touched types. Finish must run after the last Add and before any
 * check, since the flag and count arrays are sized there.
 */
#include "app/models/result_set.h"

#include <algorithm>

#include "results/formatting.h"

namespace selvane::app {

CheckedFilesKey CheckedFilesKeyOf(const ResultRow& row) {
  // Example: volume letter 3, engine code 0x10005, record 42 give high 0x30005 and low 42. Only
  // the low 16 bits of the engine code survive, so codes that differ only above bit 15 give the
  // same key.
  return {(uint32_t{row.volumeLetter} << 16) | (row.engineCode & 0xFFFFu), row.recordNumber};
}

QString SelectionSummaryText(const QString& noneText, const QString& format, uint64_t count, uint64_t bytes) {
  // A count of zero returns noneText whatever the byte sum is.
  if (count == 0) return noneText;
  QString text = format;
  // Only the first "%s" and the first "%d" are replaced, and a format without them comes back
  // unchanged.
  if (const qsizetype at = text.indexOf(QLatin1String("%s")); at >= 0)
    text.replace(at, 2, QString::fromStdString(FormatSize(int64_t(bytes))));
  if (const qsizetype at = text.indexOf(QLatin1String("%d")); at >= 0) text.replace(at, 2, QString::number(count));
  return text;
}

ResultSet::ResultSet(QObject* parent) : QObject(parent) {}

// The one-batch form of Clear, Add and Finish.
void ResultSet::Load(std::span<const ScanLogRecord> records, const SelectedTypes& selected) {
  Clear();
  Add(records);
  Finish(selected);
}

void ResultSet::Clear() {
  store_.Clear();
  checked_.clear();
  keyOrder_.clear();
  canonical_.clear();
  sameKey_.clear();
  typeChecked_.clear();
  checkedCount_ = checkedBytes_ = 0;
}

void ResultSet::Add(std::span<const ScanLogRecord> records) { store_.Add(records); }

void ResultSet::Finish(const SelectedTypes& selected) {
  // Grouping must come first, because typeChecked_ takes one counter per type that it produces.
  store_.GroupTypes(selected);
  const auto n = static_cast<uint32_t>(store_.size());
  checked_.assign(n, 0);
  typeChecked_.assign(store_.types().size(), 0);
  checkedCount_ = checkedBytes_ = 0;

  // Sorted as (key, row) pairs side by side, which keeps the sort within one
  // contiguous array rather than reaching into the rows at every comparison.
  std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
  for (uint32_t i = 0; i < n; ++i) {
    const CheckedFilesKey key = CheckedFilesKeyOf(store_.row(i));
    // With high in the upper 32 bits, comparing the uint64 matches CheckedFilesKey's high-then-low
    // order, and the pair sort breaks ties by row.
    keyed[i] = {(uint64_t{key.high} << 32) | key.low, i};
  }
  std::sort(keyed.begin(), keyed.end());
  keyOrder_.resize(n);
  for (uint32_t i = 0; i < n; ++i) keyOrder_[i] = keyed[i].second;
  // Rows that share a key (the same record listed twice) are one entry.
  canonical_.clear();
  sameKey_.clear();
  // Equal keys are adjacent after the sort, and each duplicate takes its predecessor's canonical
  // row, so all of them chain to the lowest row. Example: rows 5, 9 and 2 with one key sort as 2,
  // 5, 9, giving canonical_[5] = canonical_[9] = 2 and sameKey_[2] = {5, 9}.
  for (uint32_t i = 1; i < n; ++i) {
    if (keyed[i - 1].first != keyed[i].first) continue;
    const uint32_t previous = keyed[i - 1].second, current = keyed[i].second;
    // canonical_ is filled only at the first repeat; left empty, canonical() maps each row to
    // itself.
    if (canonical_.empty()) {
      canonical_.resize(n);
      for (uint32_t r = 0; r < n; ++r) canonical_[r] = r;
    }
    canonical_[current] = canonical_[previous];
    sameKey_[canonical_[previous]].push_back(current);
  }
  emit loaded();
}

Qt::CheckState ResultSet::TypeCheckState(uint32_t typeIndex) const {
  const uint32_t checked = typeChecked_[typeIndex];
  if (checked == 0) return Qt::Unchecked;
  // Checked only when the count equals the type's row count; a row can reach it through a check
  // made on another row of the same key.
  return checked == store_.types()[typeIndex].rows.size() ? Qt::Checked : Qt::PartiallyChecked;
}

void ResultSet::ApplyCheck(uint32_t row, bool checked, std::vector<uint32_t>& touchedTypes) {
  const uint32_t owner = canonical(row);
  // When the canonical flag already matches, nothing moves, so the counts never drift and
  // SetChecked sees an empty touched list.
  if ((checked_[owner] != 0) == checked) return;
  checked_[owner] = checked ? 1 : 0;
  const ResultRow& entry = store_.row(owner);
  if (checked) {
    ++checkedCount_;
    // Count and bytes are per key and are taken from the canonical row only, so a record listed
    // twice is counted once.
    checkedBytes_ += entry.fileSize;
  } else {
    --checkedCount_;
    checkedBytes_ -= entry.fileSize;
  }
  // Type counts are per row: each row sharing the key, possibly of another type, moves its own
  // type's count, and each type enters touchedTypes once.
  auto count = [&](uint32_t r) {
    const uint32_t type = store_.row(r).typeIndex;
    if (checked) ++typeChecked_[type];
    else --typeChecked_[type];
    if (std::find(touchedTypes.begin(), touchedTypes.end(), type) == touchedTypes.end()) touchedTypes.push_back(type);
  };
  count(owner);
  if (!sameKey_.empty())
    if (auto it = sameKey_.find(owner); it != sameKey_.end())
      for (uint32_t other : it->second) count(other);
}

bool ResultSet::SetChecked(uint32_t row, bool checked) {
  std::vector<uint32_t> touched;
  ApplyCheck(row, checked, touched);
  if (touched.empty()) return false;
  emit checksChanged(touched);
  return true;
}

void ResultSet::SetTypeChecked(uint32_t typeIndex, bool checked) {
  // Seeding the list with the type makes the signal fire even when every row already had that
  // state.
  std::vector<uint32_t> touched{typeIndex};
  for (uint32_t row : store_.types()[typeIndex].rows) ApplyCheck(row, checked, touched);
  emit checksChanged(touched);
}

std::vector<uint32_t> ResultSet::CheckedRows() const {
  std::vector<uint32_t> rows;
  rows.reserve(checkedCount_);
  // Walking keyOrder_ yields key order; non-canonical rows never have a flag set, so each key
  // appears once.
  for (uint32_t row : keyOrder_)
    if (checked_[row] != 0) rows.push_back(row);  // only canonical rows carry a flag
  return rows;
}

std::vector<ScanLogRecord> ResultSet::CheckedFiles() const {
  std::vector<ScanLogRecord> records;
  for (uint32_t row : CheckedRows()) records.push_back(store_.Record(row));
  return records;
}

}  // namespace selvane::app
