#pragma once
// The preview window (600 x 500): the file at full size (scrollable), the
// previous and next picture of the main window's list, and the recovery of
// the file shown.
#include <memory>
#include <vector>

#include "app/models/scan_source.h"
#include "app/preview/pane_preview.h"
#include "app/preview/preview_data.h"
#include "ui/popup_window.h"

namespace selvane::app {

class CPreviewWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  // data was prepared (PreparePreview) for a file that is not played by a
  // player; navigation: the file records of the main window's list in row
  // order; sources: the scanned sources (the recovery checks the folder against them).
  CPreviewWnd(QWidget* owner, std::unique_ptr<PreviewData> data, std::vector<ScanLogRecord> navigation,
              EngineLookup engineFor, std::vector<ScanSource*> sources);
  ~CPreviewWnd() override;

  // Shows the window until it is closed (2).
  int Run();
  const PreviewData& data() const { return *data_; }

  // Moves to the previous (-1) or next (+1) picture of the list; false when there is none.
  bool Step(int direction);

 protected:
  void OnWindowInit() override;
  void Notify(const ui::Notification& notification) override;

 private:
  void Display();

  std::unique_ptr<PreviewData> data_;
  EngineLookup engineFor_;
  std::vector<ScanSource*> sources_;
};

// Prepares the record and shows it in the preview window, or plays it when it
// is audio or video. Returns the preparation's result.
int OpenPreviewWindow(QWidget* owner, const ScanLogRecord& record, std::vector<ScanLogRecord> navigation,
                      EngineLookup engineFor, std::vector<ScanSource*> sources);

}  // namespace selvane::app
