#pragma once
// The short window that prepares a preview: its worker asks the engine that
// found the file to read it (into a temporary file or memory), converts a
// document, decodes a picture, and shows the progress; the user can stop it.
#include <thread>

#include "app/preview/preview_data.h"
#include "app/progress_gate.h"
#include "engine/recovery_parse.h"
#include "ui/popup_window.h"

namespace selvane::app {

class CPreviewProcessWnd : public ui::CPopUpWnd {
  Q_OBJECT
 public:
  // engine (may be none: nothing is read) reads record into data.
  CPreviewProcessWnd(QWidget* owner, IFileRecoveryParse* engine, const ScanLogRecord& record, PreviewData& data,
                     bool playersEnded);
  ~CPreviewProcessWnd() override;

  // Shows the window until the worker is done: 1 when the read ended (with or
  // without an error), 2 when the user stopped it.
  int Run();

 public slots:
  void reject() override;  // Escape and the window manager ask like the cancel button

 protected:
  void OnWindowInit() override;
  void Notify(const ui::Notification& notification) override;

 private:
  void Work();
  // Everything the view needs after the read, still on the worker.
  void Prepare();
  int32_t OnProgress(int32_t percent);
  bool Cancelled();
  void AskCancel();
  void Finish(int code);

  IFileRecoveryParse* engine_;
  ScanLogRecord record_;
  PreviewData& data_;
  bool playersEnded_;
  std::thread worker_;

  // The worker waits at its next report while the cancel question is open.
  ProgressGate gate_{50};
  bool asking_ = false;  // UI thread only: the cancel question is open
  bool closed_ = false;  // UI thread only
};

// Runs the preparation window (450 x 250) for record into data and returns its result.
// Players a preview started are ended first when the record is a media file.
int PreparePreview(QWidget* owner, IFileRecoveryParse* engine, const ScanLogRecord& record, PreviewData& data);

}  // namespace selvane::app
