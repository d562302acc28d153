// The loaded results and which of them are checked: the state that the type
// tree and the file list show and change together.
//
// CheckedFiles is keyed by (VolumeLetter << 16 | low 16 bits of EngineCode,
// RecordNumber), compared high first; the recovery run walks it in that order.
// It is held as one flag per row plus per-type counts, so checking a category
// of a million files touches a flag per file and nothing else; the keyed order
// is produced when the recovery run asks for it.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/models/result_store.h"

namespace selvane::app {

struct CheckedFilesKey {
  uint32_t high = 0;
  uint32_t low = 0;
  auto operator<=>(const CheckedFilesKey&) const = default;
};

CheckedFilesKey CheckedFilesKeyOf(const ResultRow& row);

// The text of "SelectedFileInfo": noneText when nothing is checked, else the
// format (the text of MSG0804) with its "%s" replaced by the size of the checked
// files and its "%d" by their number.
QString SelectionSummaryText(const QString& noneText, const QString& format, uint64_t count, uint64_t bytes);

class ResultSet : public QObject {
  Q_OBJECT
 public:
  explicit ResultSet(QObject* parent = nullptr);

  // Replaces the results and empties CheckedFiles (a new load).
  void Load(std::span<const ScanLogRecord> records, const SelectedTypes& selected);
  // Loads in batches: Clear, Add per source, then Finish.
  void Clear();
  void Add(std::span<const ScanLogRecord> records);
  void Finish(const SelectedTypes& selected);

  const ResultStore& store() const { return store_; }

  bool IsChecked(uint32_t row) const { return checked_[canonical(row)] != 0; }
  // Checks or unchecks one row; false when nothing changed.
  bool SetChecked(uint32_t row, bool checked);
  // Checks or unchecks every row of a type.
  void SetTypeChecked(uint32_t typeIndex, bool checked);
  uint32_t CheckedCountOfType(uint32_t typeIndex) const { return typeChecked_[typeIndex]; }
  // All rows of the type checked: Checked; some: PartiallyChecked; none: Unchecked.
  Qt::CheckState TypeCheckState(uint32_t typeIndex) const;

  // The number of entries of CheckedFiles and the sum of their file sizes.
  uint64_t CheckedCount() const { return checkedCount_; }
  uint64_t CheckedBytes() const { return checkedBytes_; }
  // The rows of CheckedFiles in key order, one per key.
  std::vector<uint32_t> CheckedRows() const;
  // The records of CheckedFiles in key order.
  std::vector<ScanLogRecord> CheckedFiles() const;

 signals:
  // The results were replaced.
  void loaded();
  // Check flags of rows of these types changed (empty: of every type).
  void checksChanged(const std::vector<uint32_t>& typeIndices);

 private:
  // Rows with the same key are one entry of CheckedFiles: every row maps to the
  // first row with its key, which holds the flag.
  uint32_t canonical(uint32_t row) const { return canonical_.empty() ? row : canonical_[row]; }
  void ApplyCheck(uint32_t row, bool checked, std::vector<uint32_t>& touchedTypes);

  ResultStore store_;
  std::vector<uint8_t> checked_;
  std::vector<uint32_t> keyOrder_;   // every row, ordered by key (ties by row)
  std::vector<uint32_t> canonical_;  // empty when every key is unique
  std::unordered_map<uint32_t, std::vector<uint32_t>> sameKey_;  // canonical row -> the other rows of its key
  std::vector<uint32_t> typeChecked_;
  uint64_t checkedCount_ = 0;
  uint64_t checkedBytes_ = 0;
};

}  // namespace selvane::app
