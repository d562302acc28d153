#pragma once
// The preview pane of the result page: selecting a file row shows the file
// there (a folder row shows a hint); audio and video start a player.
#include <QPointer>
#include <functional>
#include <string>

#include "engine/recovery_parse.h"
#include "results/scan_log_record.h"

class QTextEdit;
class QWidget;

namespace selvane::app {

// The engine that found a record (none when its source has gone).
using EngineLookup = std::function<IFileRecoveryParse*(const ScanLogRecord&)>;

class PanePreview {
 public:
  PanePreview(QWidget* owner, QTextEdit* pane, EngineLookup engineFor);
  // Deletes the temporary file of the last preview.
  ~PanePreview();
  PanePreview(const PanePreview&) = delete;
  PanePreview& operator=(const PanePreview&) = delete;

  // Previews the record in the pane. Returns the preparation's result (1
  // shown, 2 stopped by the user), 0 for a folder.
  int Show(const ScanLogRecord& record);
  // Empties the pane.
  void Clear();

 private:
  QWidget* owner_;
  QPointer<QTextEdit> pane_;
  EngineLookup engineFor_;
  std::string lastTempPath_;
};

}  // namespace selvane::app
