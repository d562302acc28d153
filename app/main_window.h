#pragma once
// The program's only top-level window: frameless and skinned ("xml/skin.xml"),
// 1000 x 650 at least, a 90-pixel caption strip that moves it, a 4-pixel sizing
// border, the window buttons, the assist menu, and a soft shadow where the
// desktop composites windows. The pages of "TabPage" are filled by the windows
// built on it.
#include <QImage>
#include <QModelIndex>
#include <QWidget>
#include <memory>
#include <vector>

#include "engine/recovery_parse.h"
#include "platform/device_monitor.h"
#include "results/scan_log_record.h"
#include "results/selected_types.h"

#include "ui/notification.h"
#include "ui/skin_view.h"

namespace selvane::ui {
class WindowFrame;
}

namespace selvane::app {

class AssistMenu;
class DeviceRefresh;
class DiskListModel;
class FileListModel;
class PanePreview;
class ResultSet;
class TypeTreeModel;
struct ScanSource;

class CMainWnd : public QWidget, public ui::NotificationHandler {
  Q_OBJECT
 public:
  // withShadow: draw the shadow in a transparent margin (only where the desktop composites).
  explicit CMainWnd(bool withShadow);
  ~CMainWnd() override;

  template <typename T = QWidget>
  T* Control(const QString& name) const {
    return view_.Control<T>(name);
  }
  ui::SkinView& view() { return view_; }

  void Notify(const ui::Notification& notification) override;

  // Applies the texts of the current language ("MainWnd", the product name).
  void ApplyTexts();
  // Shows, restores and raises the window (a second start asks for it).
  void Raise();

  // Pages of "TabPage".
  enum Page { kCategoryPage = 0, kSourcePage = 1, kFileTypePage = 2, kResultPage = 3, kPageCount = 4 };
  int currentPage() const;
  // Shows a page with its toolbar buttons and banner texts.
  void ShowPage(int page);

  // Adds an image file as a source below "ImageFile" (selecting its row when
  // asked); an unreadable file gives an error box and no row.
  bool AddImageSource(const QString& path, bool select = true);
  // "BtnScan": scans the current row of the disk list, then loads what was found.
  void StartScan();
  // "BtnRecover": recovers the checked files.
  void RecoverChecked();
  // "BtnCreateImage" (and "BtnScan" in image mode): copies the selected
  // partition or disk into an image file, then offers to deep-scan the image.
  void CreateImage();
  // "itemselect" on "FileList": previews the current file in "PreviewEdit".
  void PreviewCurrentFile();
  // A double click on a file row, or "Preview" in its context menu: the preview window.
  void OpenPreviewWindow(const QModelIndex& row);

  DiskListModel& diskList() { return *diskList_; }
  DeviceRefresh& deviceRefresh() { return *deviceRefresh_; }
  ResultSet& results() { return *results_; }
  TypeTreeModel& typeTree() { return *typeTree_; }
  FileListModel& fileList() { return *fileList_; }
  const SelectedTypes& selectedTypes() const { return selectedTypes_; }
  ScanMode scanMode() const { return scanMode_; }
  bool imageMode() const { return imageMode_; }

  bool hasShadow() const { return shadow_; }
  int shadowMargin() const;
  // The assist menu of the last click on "BtnAssist" (tests drive it).
  AssistMenu* assistMenu() const { return assist_; }

 signals:
  void languageChanged();
  // The result page shows the results of a finished search.
  void resultsShown();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetUpPages();
  void SetUpFileTypePage();
  void FreeEnginesOfRemovedSources();
  void ApplyPageTexts();
  // The category rule: "BtnStart" and the type options follow the six boxes.
  void OnCategoryChanged(const QString& sender);
  void OnModeButton(ScanMode mode, bool imageMode);
  void RefreshImageRows();
  void ShowSourceInfo();
  void OnDiskListDoubleClick(const QModelIndex& index);
  void LoadImage();
  // The source page's notices: no sources at all, drives the user may not read.
  void UpdateSourceNotices();
  // "BtnAllowAccess": asks the disk service for the drives the user may not read.
  void AllowDriveAccess();
  void Prev();
  void Next();
  // After a scan: loads the found records of the scanned sources through the search window.
  void LoadResults();
  // After the search: the type tree and the file list show the results.
  void ShowResults();
  void UpdateSelectionSummary();
  void ListTypeFiles(const QModelIndex& node);
  void SortFileList(int column);
  QModelIndex CurrentDiskRow() const;
  void ShowFileListMenu(const QPoint& at);

  void OpenAssistMenu();
  void UpdateWindowButtons();
  void PutWindowButtonsLastInTabOrder();

  ui::SkinView view_;
  ui::WindowFrame* frame_;
  std::vector<ui::NotificationRoute> routes_;
  bool shadow_;
  QImage shadowImage_;
  bool initialised_ = false;
  AssistMenu* assist_ = nullptr;
  QWidget* firstFocus_ = nullptr;

  std::unique_ptr<DiskListModel> diskList_;
  // Device reports (kernel or udev) settle for 5 seconds, then one refresh of the list.
  std::unique_ptr<DeviceMonitor> deviceMonitor_;
  std::unique_ptr<DeviceRefresh> deviceRefresh_;
  std::unique_ptr<ResultSet> results_;
  std::unique_ptr<TypeTreeModel> typeTree_;
  std::unique_ptr<FileListModel> fileList_;
  std::unique_ptr<PanePreview> pane_;
  SelectedTypes selectedTypes_;
  std::vector<ScanLogRecord> foundRecords_;  // filled by the search window
  ScanMode scanMode_ = ScanMode::Professional;
  bool imageMode_ = false;
  bool sourceSelected_ = false;
  bool advancedScan_ = false;
  bool scanRunning_ = false;
  bool resultsReady_ = false;
  bool arrivalSelected_ = false;  // a refresh has selected a partition that arrived
  std::shared_ptr<ScanSource> lastSource_;
  std::vector<std::shared_ptr<ScanSource>> scannedSources_;
  ScanMode lastScanMode_ = ScanMode::Professional;
  std::string lastScanFolder_;
  uint16_t imageCounter_ = 1000;
  QString driveAccessProblem_;  // why the last request for drive access failed
};

}  // namespace selvane::app
