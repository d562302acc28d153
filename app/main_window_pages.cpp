// The four pages of the main window: categories, source, file types and
// results, the steps between them, and the scan, search and recovery they start.
#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/custom_controls.h"
#include "app/image_step.h"
#include "app/main_window.h"
#include "app/models/disk_list_model.h"
#include "app/models/file_list_model.h"
#include "app/models/result_set.h"
#include "app/models/type_tree_model.h"
#include "app/preview/pane_preview.h"
#include "app/preview/preview_wnd.h"
#include "app/recover_step.h"
#include "app/scan_step.h"
#include "app/search_process_wnd.h"
#include "app/sources/device_refresh.h"
#include "app/sources/drive_access.h"
#include "results/categories.h"
#include "results/file_names.h"
#include "results/formatting.h"
#include "results/scan_history.h"
#include "storage/disk_device.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"

namespace selvane::app {
namespace {

using ui::Message;
// Looks a text up in the "MainWnd" section of the language manager by its key; the file list
// headers and the context menu entry use it, while the rest of the page texts come through Message
// keys.
QString MainText(const char* key) { return ui::LanguageManager::Instance().Text(QStringLiteral("MainWnd"), QLatin1String(key)); }

// The category boxes, the type option groups they govern, and the category they stand for.
struct CategoryBox {
  // Object name of the checkbox on the category page.
  const char* box;
  // Object name of the QGroupBox on the file type page that holds this category's type options.
  const char* group;
  TypeCategory category;
};
// The order matters: ApplyPageTexts gives group i the name of node key i ("MSG0807" to "MSG0812"),
// so entry i must be the category of tree node i.
constexpr CategoryBox kCategoryBoxes[] = {
    {"ChkPhoto", "FileTypePhoto", TypeCategory::Photo},  {"ChkMusic", "FileTypeAudio", TypeCategory::Audio},
    {"ChkVideo", "FileTypeVideo", TypeCategory::Video},  {"ChkOffice", "FileTypeOffice", TypeCategory::Office},
    {"ChkArchive", "FileTypeZip", TypeCategory::Zip},    {"ChkOther", "FileTypeOther", TypeCategory::Other},
};

// "MSG0101" ... for the mode buttons' hover texts.
struct ModeButton {
  // Object name of a mode button on the category page.
  const char* name;
  // Message key that the kOnHot route writes into "TxtMainInfo" while the pointer is over the
  // button.
  const char* hint;
};
// Besides the hover texts, OnCategoryChanged walks this table to enable the buttons;
// "BtnCreateImageMode" is the one that stays enabled with no category checked.
constexpr ModeButton kModeButtons[] = {
    {"BtnDeletedRecovery", "MSG0101"},
    {"BtnFormattedRecovery", "MSG0102"},
    {"BtnDeepRecovery", "MSG0103"},
    {"BtnCreateImageMode", "MSG0104"},
};

// Dynamic property on each type option checkbox that holds its TypeOption id; OnCategoryChanged
// reads it back and skips any checkbox in a group that lacks it.
constexpr const char* kTypeOptionProperty = "typeOptionId";

// Every column of the file list fits beside the others at the smallest window:
// the columns are as wide as their widest value, the name takes the rest.
void FitFileListColumns(QTreeView& list) {
  // Polished first, so the font that the style sets is the one measured, not the widget's default.
  list.ensurePolished();
  const QFontMetrics metrics(list.font());
  auto fit = [&](std::initializer_list<const char*> samples) {
    int width = 0;
    for (const char* sample : samples) width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(sample)));
    // Example: if "1023.99 MB" measures 70 px and "Größe" 40 px, the size column gets 90 px.
    return width + 20;  // cell padding and the sort arrow
  };
  QHeaderView* header = list.header();
  header->setMinimumSectionSize(24);
  // The last column (Type) keeps its width; FileName is the one column that stretches, and the
  // others stay draggable.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // The check column is pinned at 26 px so the header checkbox never gets squeezed.
  header->setSectionResizeMode(FileListModel::CheckAll, QHeaderView::Fixed);
  header->resizeSection(FileListModel::CheckAll, 26);
  header->setSectionResizeMode(FileListModel::FileName, QHeaderView::Stretch);
  header->resizeSection(FileListModel::Size, fit({"1023.99 MB", "Größe"}));
  header->resizeSection(FileListModel::ModifiedTime, fit({"2000-12-30 23:59:59", "Geändert"}));
  header->resizeSection(FileListModel::CreatedTime, fit({"2000-12-30 23:59:59", "Erstellt"}));
  header->resizeSection(FileListModel::Path, fit({"DCIM/100CANON/"}));
  header->resizeSection(FileListModel::Type, fit({"folder", "Type"}));
}

}  // namespace

// Wires the models, views, routes and device refresh for all four pages, then opens the category
// page with every category checked.
void CMainWnd::SetUpPages() {
  diskList_ = std::make_unique<DiskListModel>();
  // The disk list's own texts come from the same Message keys as the rest of the window.
  diskList_->SetMessageText([](const char* key) { return Message(key); });
  results_ = std::make_unique<ResultSet>();
  // results_ must exist before these two models, which each take a reference to it.
  typeTree_ = std::make_unique<TypeTreeModel>(*results_);
  fileList_ = std::make_unique<FileListModel>(*results_);
  // The file list asks the disk list for a record's folder path, because the disk list knows which
  // source a record came from.
  fileList_->SetFolderPathLookup([this](const ScanLogRecord& record) { return diskList_->FolderPathOfRecord(record); });
  connect(results_.get(), &ResultSet::checksChanged, this, [this] { UpdateSelectionSummary(); });
  connect(results_.get(), &ResultSet::loaded, this, [this] { UpdateSelectionSummary(); });
  // "Select all" has nothing to select in an empty list.
  connect(fileList_.get(), &QAbstractItemModel::modelReset, this, [this] {
    // Reads rowCount() only after the model has finished its reset, so the box matches the new
    // list.
    if (QWidget* all = Control(QStringLiteral("ChkAllListSel"))) all->setEnabled(fileList_->rowCount() > 0);
  });
  connect(fileList_.get(), &FileListModel::allRowsStateChanged, this, [this](Qt::CheckState state) {
    // Signals are blocked while the box mirrors the list, so the box changing itself is not taken
    // as a user click that calls CheckAllRows.
    if (auto* all = Control<QCheckBox>(QStringLiteral("ChkAllListSel"))) {
      const QSignalBlocker quiet(all);
      // A partly checked list shows as unchecked, so one click on the box checks every row.
      all->setCheckState(state == Qt::PartiallyChecked ? Qt::Unchecked : state);
    }
  });

  if (auto* disks = Control<QTreeView>(QStringLiteral("DiskList"))) {
    disks->setModel(diskList_.get());
    disks->header()->setStretchLastSection(false);
    // The name column takes the free width, and type and size get 110 px each.
    disks->header()->setSectionResizeMode(DiskListModel::NameColumn, QHeaderView::Stretch);
    disks->header()->resizeSection(DiskListModel::TypeColumn, 110);
    disks->header()->resizeSection(DiskListModel::SizeColumn, 110);
    disks->setHeaderHidden(true);
    view_.BridgeSelection(disks);
  }
  if (auto* tree = Control<QTreeView>(QStringLiteral("TypeTree"))) {
    tree->setModel(typeTree_.get());
    view_.BridgeSelection(tree);
  }
  if (auto* list = Control<QTreeView>(QStringLiteral("FileList"))) {
    list->setModel(fileList_.get());
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->header()->setSectionsClickable(true);
    FitFileListColumns(*list);
    view_.BridgeSelection(list);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click opens ShowFileListMenu at the pointer, which is in viewport coordinates.
    connect(list, &QWidget::customContextMenuRequested, this, &CMainWnd::ShowFileListMenu);
  }
  // The pane finds the engine to read a record's data through the disk list.
  pane_ = std::make_unique<PanePreview>(this, Control<QTextEdit>(QStringLiteral("PreviewEdit")),
                                        [this](const ScanLogRecord& record) { return diskList_->FindEngineForRecord(record); });
  if (auto* splitter = Control<QSplitter>(QStringLiteral("ResultSplitter"))) {
    // The list gets most of the width, the tree what its names need.
    splitter->setSizes({210, 740});
    // Only the list (index 1) takes any extra width when the window grows.
    splitter->setStretchFactor(1, 1);
  }
  if (auto* splitter = Control<QSplitter>(QStringLiteral("FileColumn"))) {
    // The preview below the list, the list taller.
    splitter->setSizes({300, 130});
    // Only the list (index 0) grows in height; the preview keeps about 130 px.
    splitter->setStretchFactor(0, 1);
  }
  // The type options are built before the first texts and counts are applied, so they exist when
  // the group titles are set.
  SetUpFileTypePage();
  diskList_->FillDiskList(0);
  UpdateSourceNotices();
  deviceRefresh_ = std::make_unique<DeviceRefresh>();
  connect(deviceRefresh_.get(), &DeviceRefresh::refresh, this, [this](int mode) {
    // Cleared before each refresh, so the first partition this refresh adds is the one that gets
    // selected.
    arrivalSelected_ = false;
    diskList_->FillDiskList(mode, scanRunning_);
    // Only a mode 2 refresh frees the engines of sources the list no longer has.
    if (mode == 2) FreeEnginesOfRemovedSources();
    RefreshImageRows();
    UpdateSourceNotices();
  });
  connect(diskList_.get(), &DiskListModel::partitionAdded, this, [this](const QModelIndex& row) {
    // The first partition that arrived is selected.
    if (arrivalSelected_) return;
    arrivalSelected_ = true;
    if (auto* disks = Control<QTreeView>(QStringLiteral("DiskList"))) {
      // The parent disk row is expanded so the selected partition can be seen.
      disks->expand(row.parent());
      disks->setCurrentIndex(row);
    }
  });
  // The kernel's reports are about the real drives: a substituted sysfs tree
  // (SELVANE_SYSFS_ROOT, tests) is refreshed by whoever changes it.
  if (qEnvironmentVariableIsEmpty("SELVANE_SYSFS_ROOT")) {
    deviceMonitor_ = std::make_unique<DeviceMonitor>();
    // An inactive monitor is not watched, so the list then changes only through explicit
    // refreshes.
    if (deviceMonitor_->IsActive()) deviceRefresh_->Watch(*deviceMonitor_);
  }

  // Three buttons start the Professional mode and only "BtnDeletedRecovery" starts Fast;
  // "BtnCreateImageMode" keeps the current scan mode and turns image mode on. Routes with an empty
  // sender take that notification from any control.
  const std::vector<ui::NotificationRoute> pageRoutes = {
      {ui::notify::kClick, QStringLiteral("BtnStart"), [this](auto&) { OnModeButton(ScanMode::Professional, false); }},
      {ui::notify::kClick, QStringLiteral("BtnDeletedRecovery"), [this](auto&) { OnModeButton(ScanMode::Fast, false); }},
      {ui::notify::kClick, QStringLiteral("BtnFormattedRecovery"), [this](auto&) { OnModeButton(ScanMode::Professional, false); }},
      {ui::notify::kClick, QStringLiteral("BtnDeepRecovery"), [this](auto&) { OnModeButton(ScanMode::Professional, false); }},
      {ui::notify::kClick, QStringLiteral("BtnCreateImageMode"), [this](auto&) { OnModeButton(scanMode_, true); }},
      {ui::notify::kClick, QStringLiteral("BtnScan"), [this](auto&) { imageMode_ ? CreateImage() : StartScan(); }},
      {ui::notify::kClick, QStringLiteral("BtnCreateImage"), [this](auto&) { CreateImage(); }},
      {ui::notify::kClick, QStringLiteral("BtnRecover"), [this](auto&) { RecoverChecked(); }},
      {ui::notify::kClick, QStringLiteral("BtnPrev"), [this](auto&) { Prev(); }},
      {ui::notify::kClick, QStringLiteral("BtnNext"), [this](auto&) { Next(); }},
      {ui::notify::kClick, QStringLiteral("BtnLoadImage"), [this](auto&) { LoadImage(); }},
      {ui::notify::kClick, QStringLiteral("BtnAllowAccess"), [this](auto&) { AllowDriveAccess(); }},
      {ui::notify::kClick, QStringLiteral("TabScan"), [this](auto&) { ShowPage(kSourcePage); }},
      {ui::notify::kClick, QStringLiteral("TabFileType"), [this](auto&) { ShowPage(kFileTypePage); }},
      {ui::notify::kClick, QStringLiteral("TabRecover"), [this](auto&) { ShowPage(kResultPage); }},
      {ui::notify::kItemSelect, QStringLiteral("DiskList"), [this](auto&) { ShowSourceInfo(); }},
      {ui::notify::kItemSelect, QStringLiteral("TypeTree"),
       [this](auto&) {
         // The tree's current node, not the notification, decides which type is listed.
         if (auto* tree = Control<QTreeView>(QStringLiteral("TypeTree"))) ListTypeFiles(tree->currentIndex());
       }},
      {ui::notify::kItemSelect, QStringLiteral("FileList"), [this](auto&) { PreviewCurrentFile(); }},
      {ui::notify::kListItemDbClick, QStringLiteral("FileList"),
       [this](auto&) {
         if (auto* list = Control<QTreeView>(QStringLiteral("FileList"))) OpenPreviewWindow(list->currentIndex());
       }},
      {ui::notify::kListItemDbClick, QStringLiteral("DiskList"),
       [this](auto&) {
         if (auto* disks = Control<QTreeView>(QStringLiteral("DiskList"))) OnDiskListDoubleClick(disks->currentIndex());
       }},
      {ui::notify::kHeaderClick, QStringLiteral("FileList"), [this](auto& n) { SortFileList(int(n.wParam)); }},
      {ui::notify::kSelectChanged, QStringLiteral("ChkAllListSel"),
       [this](auto&) {
         // Any state other than Unchecked counts as checking every row.
         if (auto* all = Control<QCheckBox>(QStringLiteral("ChkAllListSel")))
           fileList_->CheckAllRows(all->checkState() != Qt::Unchecked);
       }},
      // A click from partly to fully checked changes no checked flag: the click itself counts.
      {ui::notify::kClick, QStringLiteral("ChkRecoverAll"), [this](auto& n) { OnCategoryChanged(n.sender); }},
      {ui::notify::kSelectChanged, {}, [this](auto& n) { OnCategoryChanged(n.sender); }},
      {ui::notify::kOnHot, {},
       [this](auto& n) {
         // Hovering over any control that is not a mode button leaves the text as it is.
         for (const ModeButton& button : kModeButtons)
           if (n.sender == QLatin1String(button.name))
             ui::SetControlText(Control(QStringLiteral("TxtMainInfo")), Message(button.hint));
       }},
  };
  // Appended, so routes registered before these keep working.
  routes_.insert(routes_.end(), pageRoutes.begin(), pageRoutes.end());

  // "ChkRecoverAll" is tri-state over the six boxes: it shows them and sets them.
  if (auto* all = Control<QCheckBox>(QStringLiteral("ChkRecoverAll"))) {
    // The box is two-state at start; OnCategoryChanged makes it tri-state only while some, but not
    // all, categories are checked.
    all->setTristate(false);
    for (const CategoryBox& entry : kCategoryBoxes)
      if (auto* box = Control<QCheckBox>(QLatin1String(entry.box))) box->setChecked(true);
    all->setChecked(true);
  }
  if (auto* tab = Control<QStackedWidget>(QStringLiteral("TabPage"))) tab->setCurrentIndex(kCategoryPage);
  // The stack is moved directly as well as through ShowPage, so the start page holds even if
  // ShowPage's texts are not yet applied (results_ may still be empty).
  ShowPage(kCategoryPage);
  UpdateSelectionSummary();
}

// Sources are compared by pointer identity with the disk list's current sources; a scanned source
// no longer among them loses its engine, and lastSource_ is also dropped so StartScan does not
// touch it.
void CMainWnd::FreeEnginesOfRemovedSources() {
  // A drive that went away keeps nothing open; its results stay listed.
  const auto& present = diskList_->sources();
  auto gone = [&](const std::shared_ptr<ScanSource>& source) {
    return std::find(present.begin(), present.end(), source) == present.end();
  };
  for (const auto& source : scannedSources_)
    if (gone(source)) source->engine.reset();
  if (lastSource_ && gone(lastSource_)) {
    lastSource_->engine.reset();
    lastSource_.reset();
  }
}

// Each option box is checked before its toggled handler is connected, so building the page
// registers nothing; selectedTypes_ gets its "all selected" state from ResetSelectedTypes.
void CMainWnd::SetUpFileTypePage() {
  // One option per type, its user data the type keys; all selected at first.
  ResetSelectedTypes(selectedTypes_);
  for (const CategoryBox& entry : kCategoryBoxes) {
    auto* group = Control<QGroupBox>(QLatin1String(entry.group));
    // A group without a layout gets no options, and its types stay as ResetSelectedTypes left
    // them.
    if (!group || !group->layout()) continue;
    // A category can have dozens of options: they scroll inside their group.
    auto* scroll = new QScrollArea(group);
    // For example, the photo group's scroll area is named "FileTypePhotoOptions", and the option
    // with id 7 is named "TypeOption7".
    scroll->setObjectName(QLatin1String(entry.group) + QStringLiteral("Options"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both the viewport and the options widget are left transparent, so the group's background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* options = new QWidget(scroll);
    options->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(options);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const TypeOption& option : TypeOptions()) {
      if (option.category != entry.category) continue;
      auto* box = new QCheckBox(DefaultTypeOptionLook(option.id).text, options);
      box->setObjectName(QStringLiteral("TypeOption%1").arg(option.id));
      box->setToolTip(box->text());
      box->setProperty(kTypeOptionProperty, option.id);
      // The option's type keys travel with the box as its user data.
      ui::SetControlUserData(box, QString::fromLatin1(option.keys.data(), qsizetype(option.keys.size())));
      box->setChecked(true);
      connect(box, &QCheckBox::toggled, this, [this, id = option.id](bool on) {
        // The option is looked up by id on each toggle; an unknown id changes nothing.
        if (const TypeOption* o = TypeOptionById(id)) on ? RegisterTypeOption(selectedTypes_, *o) : UnregisterTypeOption(selectedTypes_, *o);
      });
      column->addWidget(box);
    }
    // The stretch keeps the boxes packed at the top of a group that is taller than its options.
    column->addStretch(1);
    scroll->setWidget(options);
    group->layout()->addWidget(scroll);
  }
}

int CMainWnd::currentPage() const {
  auto* tab = Control<QStackedWidget>(QStringLiteral("TabPage"));
  // Without the stack, the window counts as being on the category page.
  return tab ? tab->currentIndex() : kCategoryPage;
}

// Switches the stack, then sets which navigation controls are shown on the new page, and reapplies
// the texts.
void CMainWnd::ShowPage(int page) {
  if (auto* tab = Control<QStackedWidget>(QStringLiteral("TabPage"))) tab->setCurrentIndex(page);
  auto show = [this](const char* name, bool visible) {
    if (QWidget* w = Control(QLatin1String(name))) w->setVisible(visible);
  };
  show("BtnPrev", page != kCategoryPage);
  // Next goes from the file type page to the results only once a search has produced results.
  show("BtnNext", page == kSourcePage || (page == kFileTypePage && resultsReady_));
  show("BtnScan", page == kSourcePage || page == kFileTypePage);
  show("BtnRecover", page == kResultPage);
  show("SelectedFileInfo", page == kResultPage);
  show("TxtSafety", page != kResultPage);
  // The results tab is both hidden and disabled until results exist, so it cannot be reached
  // early.
  show("TabRecover", resultsReady_);
  if (QWidget* w = Control(QStringLiteral("TabRecover"))) w->setEnabled(resultsReady_);
  ApplyPageTexts();
}

void CMainWnd::ApplyPageTexts() {
  if (!results_) return;  // the layout is still being set up
  // Only the page-specific titles depend on the current page; the category names, headers and
  // summary below are refreshed on every call.
  const int page = currentPage();
  auto set = [this](const char* name, const QString& text) { ui::SetControlText(Control(QLatin1String(name)), text); };
  if (page == kSourcePage) {
    set("LblSourceTitle", Message(imageMode_ ? "MSG0212" : "MSG0501"));
    set("LblSourceHint", Message(imageMode_ ? "MSG0213" : "MSG0502"));
    set("BtnScan", imageMode_ ? Message("MSG0211") : Message("MSG0503"));
  } else if (page == kFileTypePage) {
    set("LblFileTypeTitle", Message("MSG0601"));
    set("LblFileTypeHint", Message("MSG0602"));
  } else if (page == kResultPage) {
    set("Txt1", Message("MSG0801"));
    QString count = Message("MSG0802");
    // Grouped digits, as the scan window shows its sector counts: "1,000,000".
    count.replace(QLatin1String("%s"), QStringLiteral("{f 7}{c #316D1E}%1{/c}{/f}")
                                           .arg(QLocale().toString(qulonglong(results_->store().size()))));
    // Nothing found: what to try instead of an invitation to tick files.
    set("Txt2", results_->store().size() == 0 ? Message("MSG0529") : count);
  }
  std::array<QString, 6> names;
  // Index i names both tree category i and the group of kCategoryBoxes[i].
  const char* nodeKeys[] = {"MSG0807", "MSG0808", "MSG0809", "MSG0810", "MSG0811", "MSG0812"};
  for (size_t i = 0; i < names.size(); ++i) names[i] = Message(nodeKeys[i]);
  typeTree_->SetCategoryNames(names);
  for (size_t i = 0; i < names.size(); ++i)
    if (auto* group = Control<QGroupBox>(QLatin1String(kCategoryBoxes[i].group))) group->setTitle(names[i]);
  // Six texts in FileName, Size, ModifiedTime, CreatedTime, Path, Type order; the check column
  // gets none.
  fileList_->SetHeaderTexts({MainText("FileName"), MainText("Size"), MainText("ModifiedTime"), MainText("CreatedTime"),
                             MainText("Path"), MainText("Type")});
  UpdateSelectionSummary();
  ShowSourceInfo();
  UpdateSourceNotices();
}

// Keeps the "all" box, the registered types and the mode buttons in step with the six category
// boxes. Example: with 4 of 6 checked, the "all" box becomes tri-state and partly checked, and the
// buttons stay enabled. With 0 checked, it is unchecked, "BtnStart" is disabled, and only
// "BtnCreateImageMode" stays enabled.
void CMainWnd::OnCategoryChanged(const QString& sender) {
  auto* all = Control<QCheckBox>(QStringLiteral("ChkRecoverAll"));
  if (sender == QLatin1String("ChkRecoverAll") && all) {
    // A click on the tri-state box sets every category to its new state.
    const bool on = all->checkState() != Qt::Unchecked;
    for (const CategoryBox& entry : kCategoryBoxes)
      if (auto* box = Control<QCheckBox>(QLatin1String(entry.box))) box->setChecked(on);
  }
  int selected = 0, total = 0;
  for (const CategoryBox& entry : kCategoryBoxes) {
    auto* box = Control<QCheckBox>(QLatin1String(entry.box));
    if (!box) continue;
    ++total;
    if (box->isChecked()) ++selected;
    // Every box is counted, but only the box that changed (or all six, for "ChkRecoverAll") has
    // its types registered again.
    if (sender != QLatin1String(entry.box) && sender != QLatin1String("ChkRecoverAll")) continue;
    // The group's options are registered or removed; they keep their own state.
    if (auto* group = Control<QGroupBox>(QLatin1String(entry.group))) {
      for (QCheckBox* option : group->findChildren<QCheckBox*>()) {
        const QVariant id = option->property(kTypeOptionProperty);
        const TypeOption* o = id.isValid() ? TypeOptionById(id.toUInt()) : nullptr;
        if (!o) continue;
        // A type counts only when both its category and its own box are checked. Unchecking a
        // category removes its types but leaves the option boxes ticked, so they come back when
        // the category is checked again.
        if (box->isChecked() && option->isChecked()) RegisterTypeOption(selectedTypes_, *o);
        else UnregisterTypeOption(selectedTypes_, *o);
      }
    } else {
      // Without a group, each type of the category simply follows the category box.
      for (const TypeOption& o : TypeOptions())
        if (o.category == entry.category) box->isChecked() ? RegisterTypeOption(selectedTypes_, o) : UnregisterTypeOption(selectedTypes_, o);
    }
  }
  if (all) {
    // Blocked so the recomputed state is not reported as another change of the box.
    const QSignalBlocker quiet(all);
    // Tri-state only while the categories are mixed, so a click on a full or empty box goes
    // straight to the opposite state.
    all->setTristate(selected != 0 && selected != total);
    all->setCheckState(selected == 0 ? Qt::Unchecked : selected == total ? Qt::Checked : Qt::PartiallyChecked);
  }
  if (QWidget* start = Control(QStringLiteral("BtnStart"))) start->setEnabled(selected > 0);
  for (const ModeButton& button : kModeButtons)
    if (QWidget* w = Control(QLatin1String(button.name))) w->setEnabled(selected > 0 || button.name == std::string_view("BtnCreateImageMode"));
}

// The rows are refreshed before the page is shown, so the source page opens with the image group
// shown or hidden for the new mode and a row preselected.
void CMainWnd::OnModeButton(ScanMode mode, bool imageMode) {
  scanMode_ = mode;
  imageMode_ = imageMode;
  RefreshImageRows();
  ShowPage(kSourcePage);
}

void CMainWnd::RefreshImageRows() {
  // In image mode "BtnScan" creates the image; a second button for it would only confuse.
  if (QWidget* create = Control(QStringLiteral("BtnCreateImage"))) create->setVisible(!imageMode_);
  auto* disks = Control<QTreeView>(QStringLiteral("DiskList"));
  if (!disks) return;
  const QModelIndex group = diskList_->ImageGroupIndex();
  // Image files are hidden in image mode, since only drives can be imaged.
  if (group.isValid()) disks->setRowHidden(group.row(), {}, imageMode_);
  // A chosen source stays chosen; a disk row the view made current by itself does not count.
  const QModelIndex current = CurrentDiskRow();
  // A hidden current row counts as unchosen, so switching into image mode moves the selection off
  // an image file.
  if (sourceSelected_ && current.isValid() && !disks->isRowHidden(current.row(), current.parent())) return;
  // Preselect the first partition of an external drive, else the second row.
  for (int r = 0; r < diskList_->rowCount(); ++r) {
    const QModelIndex top = diskList_->index(r, 0);
    // Only disk rows are searched here; the image group and other top rows are skipped.
    if (top.data(DiskListModel::RowKindRole).toInt() != int(DiskListModel::RowKind::Disk)) continue;
    if (!IsExternalDrive(top.data(DiskListModel::DiskNumberRole).toInt())) continue;
    for (int c = 0; c < diskList_->rowCount(top); ++c) {
      // A child row counts only if it has a source behind it.
      if (diskList_->SourceAt(diskList_->index(c, 0, top))) {
        disks->setCurrentIndex(diskList_->index(c, 0, top));
        return;
      }
    }
  }
  // Without an external drive, the second top row is made current, if there is one.
  if (diskList_->rowCount() > 1) disks->setCurrentIndex(diskList_->index(1, 0));
}

QModelIndex CMainWnd::CurrentDiskRow() const {
  auto* disks = Control<QTreeView>(QStringLiteral("DiskList"));
  // Column 0 is the row's key for the model's lookups, whichever cell the user clicked.
  return disks ? disks->currentIndex().siblingAtColumn(0) : QModelIndex();
}

// Shows the chosen source's details in "Label1" to "Label10" and marks a source as chosen, which
// Next and StartScan require.
void CMainWnd::ShowSourceInfo() {
  const QModelIndex row = CurrentDiskRow();
  const auto source = row.isValid() ? diskList_->SourceAt(row) : nullptr;
  // Rows without a source, such as disk header rows, leave the labels and sourceSelected_ as they
  // were.
  if (!source) return;
  sourceSelected_ = true;
  auto set = [this](int n, const QString& text, const QString& tip = {}) {
    QWidget* label = Control(QStringLiteral("Label%1").arg(n));
    ui::SetControlText(label, text);
    if (label) label->setToolTip(tip);
  };
  auto pair = [](const char* key, const std::string& value) {
    return QStringLiteral("%1 %2").arg(Message(key), QString::fromStdString(value));
  };
  // All ten labels are cleared first, so an image (2 labels) or a partition (6 labels) leaves none
  // of the earlier source's lines behind.
  for (int n = 1; n <= 10; ++n) set(n, {});
  if (source->kind == ScanSource::Kind::Image) {
    set(1, pair("MSG0209", FileNameOfPath(source->imagePath)), QString::fromStdString(source->imagePath));
    set(2, pair("MSG0210", FormatSize(int64_t(source->imageBytes))));
    return;
  }
  const PartitionRecord& p = source->partition;
  // Linux has no drive letters: the volume is named by its device and mount point.
  std::string volume = p.devicePath.empty() ? std::to_string(p.volumeId) : p.devicePath;
  set(1, pair("MSG0203", volume), QString::fromStdString(p.mountPoint));
  set(2, p.label.empty() ? Message("MSG0204") : pair("MSG0204", p.label));
  set(3, pair("MSG0205", p.fileSystem));
  set(4, pair("MSG0206", FormatSize(int64_t(p.totalBytes))));
  set(5, pair("MSG0207", FormatSize(int64_t(p.usedBytes))));
  set(6, pair("MSG0208", FormatSize(int64_t(p.freeBytes))));
}

// A row with children opens or closes on a double click; a leaf row starts a scan, except in image
// mode, where scanning is not the step that follows.
void CMainWnd::OnDiskListDoubleClick(const QModelIndex& index) {
  auto* disks = Control<QTreeView>(QStringLiteral("DiskList"));
  if (!disks || !index.isValid()) return;
  const QModelIndex row = index.siblingAtColumn(0);
  if (diskList_->rowCount(row) > 0) {
    disks->setExpanded(row, !disks->isExpanded(row));
  } else if (!imageMode_) {
    StartScan();
  }
}

// Shows the drive access panel while external drives are unreadable, and the "no sources" text
// when nothing is listed and no drive waits for access.
void CMainWnd::UpdateSourceNotices() {
  const std::vector<std::string> unreadable = UnreadableExternalDrives(diskList_->unreadableDrives());
  // A problem from an earlier access request is forgotten once no drive is unreadable.
  if (unreadable.empty()) driveAccessProblem_.clear();
  if (QWidget* panel = Control(QStringLiteral("DriveAccessPanel"))) panel->setVisible(!unreadable.empty());
  ui::SetControlText(Control(QStringLiteral("TxtDriveAccess")),
                     driveAccessProblem_.isEmpty() ? DriveAccessNotice(unreadable) : driveAccessProblem_);
  if (QWidget* none = Control(QStringLiteral("TxtNoSources"))) {
    ui::SetControlText(none, Message("MSG0526"));
    none->setVisible(unreadable.empty() && diskList_->rowCount() == 0);
  }
}

void CMainWnd::AllowDriveAccess() {
  // The result is kept as the panel's text; an empty one lets UpdateSourceNotices show the usual
  // notice.
  driveAccessProblem_ = RequestDriveAccess(UnreadableExternalDrives(diskList_->unreadableDrives()));
  // The drives granted now open like any other: listed as arrivals.
  diskList_->FillDiskList(1, scanRunning_);
  RefreshImageRows();
  UpdateSourceNotices();
}

void CMainWnd::LoadImage() {
  // Both dialog strings are empty; the filter offers *.img files first and then any file.
  const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    QStringLiteral("Image Files (*.img);;All Files (*)"));
  // A cancelled dialog returns an empty path and adds nothing.
  if (!path.isEmpty()) AddImageSource(path);
}

// The file is opened read-only only to prove it can be read; the QFile closes it when it goes out
// of scope.
bool CMainWnd::AddImageSource(const QString& path, bool select) {
  const QFileInfo info(path);
  QFile probe(path);
  const bool opened = probe.open(QIODevice::ReadOnly);
  if (!info.isFile() || !opened) {
    // The file and the system's reason, so the user knows what to fix.
    const QString reason = !opened ? probe.errorString() : QStringLiteral("not a file");
    ui::ShowMessageBox(ui::MessageBoxKind::Error, this, Message("MSG0528", {path, reason}));
    return false;
  }
  // The absolute path is stored, and the counter is raised first, so the first image gets number
  // 1.
  const QModelIndex row = diskList_->AddImage(info.absoluteFilePath().toStdString(), ++imageCounter_);
  auto* disks = Control<QTreeView>(QStringLiteral("DiskList"));
  // Without the view, the result only reports whether the model added the row.
  if (!disks || !row.isValid()) return row.isValid();
  disks->expand(row.parent());
  if (select) disks->setCurrentIndex(row);
  UpdateSourceNotices();
  return true;
}

// From the results page, Prev returns to the file type page only if the scan was started there
// (advancedScan_); otherwise it returns to the source page.
void CMainWnd::Prev() {
  const int page = currentPage();
  if (page == kSourcePage) ShowPage(kCategoryPage);
  else if (page == kFileTypePage) ShowPage(kSourcePage);
  else if (page == kResultPage) ShowPage(advancedScan_ ? kFileTypePage : kSourcePage);
}

void CMainWnd::Next() {
  const int page = currentPage();
  if (page == kCategoryPage) {
    ShowPage(kSourcePage);
  } else if (page == kSourcePage) {
    // Requires both a source shown by ShowSourceInfo and a current row; otherwise the user is
    // asked to choose one.
    if (!sourceSelected_ || !CurrentDiskRow().isValid())
      ui::ShowMessageBox(ui::MessageBoxKind::Information, this, Message("MSG0505"));
    else
      ShowPage(kFileTypePage);
  } else if (page == kFileTypePage && resultsReady_) {
    ShowPage(kResultPage);
  }
}

void CMainWnd::StartScan() {
  const QModelIndex row = CurrentDiskRow();
  if (!sourceSelected_ || !row.isValid()) {
    ui::ShowMessageBox(ui::MessageBoxKind::Information, this, Message("MSG0505"));
    return;
  }
  // Remembers which page started the scan, for Prev on the results page.
  advancedScan_ = currentPage() == kFileTypePage;
  // The previous source's engine is released before a new scan; if that scan was a Fast one, its
  // history folder is removed too.
  if (lastSource_ && lastSource_->engine) {
    lastSource_->engine.reset();
    if (lastScanMode_ == ScanMode::Fast && !lastScanFolder_.empty())
      CScanHistory::Instance().RemoveScanFolder(lastScanFolder_);
  }
  ScanStepRequest request;
  request.sources = diskList_->SourcesOfRow(row);
  request.mode = scanMode_;
  request.selectedTypes = selectedTypes_;
  if (request.sources.empty()) {
    ui::ShowMessageBox(ui::MessageBoxKind::Information, this, Message("MSG0505"));
    return;
  }
  // Of several sources for one row, the last is the one released before the next scan.
  lastSource_ = request.sources.back();
  // True for the duration of RunScanStep, so device refreshes during the scan pass it to
  // FillDiskList.
  scanRunning_ = true;
  std::vector<ScanReadProblem> problems;
  const int result = RunScanStep(this, request, &problems);
  scanRunning_ = false;
  lastScanMode_ = scanMode_;
  // Only a Fast scan leaves a history folder to be removed later.
  lastScanFolder_ = scanMode_ == ScanMode::Fast ? CScanHistory::Instance().GetScanFolder() : std::string();
  // Without an engine, nothing is loaded, and scannedSources_ and the results keep the previous
  // scan.
  if (result == kScanNoEngine) {
    ui::ShowMessageBox(ui::MessageBoxKind::Warning, this, Message("MSG0504"));
    return;
  }
  // What a cancelled scan found is loaded as well.
  scannedSources_ = request.sources;
  LoadResults();
  // Told after the results are shown, so the user sees what was found as well.
  if (!problems.empty()) ui::ShowMessageBox(ui::MessageBoxKind::Warning, this, ScanProblemText(problems));
}

// Searches the scanned sources that still have an engine and collects their records in
// foundRecords_; with none left, the shown results are kept and nothing is cleared.
void CMainWnd::LoadResults() {
  std::vector<std::shared_ptr<ScanSource>> sources;
  for (const auto& source : scannedSources_)
    if (source->engine) sources.push_back(source);
  if (sources.empty()) return;
  results_->Clear();
  foundRecords_.clear();
  CSearchProcessWnd search(this, sources, PatternToFilter(BuildCategoryFilter(selectedTypes_)), foundRecords_);
  // Queued, so ShowResults runs from the event loop rather than inside the call that emits
  // searchFinished.
  connect(&search, &CSearchProcessWnd::searchFinished, this, &CMainWnd::ShowResults, Qt::QueuedConnection);
  search.ShowModal();
}

void CMainWnd::ShowResults() {
  // The list and preview are emptied before the new records load, so no row points into the old
  // result set.
  fileList_->ListTypeFiles(-1);
  pane_->Clear();
  results_->Load(foundRecords_, selectedTypes_);
  // Set before ShowPage, so the results tab and the results texts appear.
  resultsReady_ = true;
  ShowPage(kResultPage);
  typeTree_->BuildTypeTree();
  if (auto* tree = Control<QTreeView>(QStringLiteral("TypeTree"))) {
    tree->expandAll();
    const QModelIndex first = typeTree_->FirstTypeNode();
    // Selecting the first type node lists its files through the TypeTree route; a tree without
    // type nodes gets an empty list.
    if (first.isValid()) tree->setCurrentIndex(first);
    else ListTypeFiles({});
  }
  emit resultsShown();
}

void CMainWnd::ListTypeFiles(const QModelIndex& node) {
  // An invalid node empties the list, the same as passing -1.
  if (!node.isValid()) {
    fileList_->ListTypeFiles(-1);
    return;
  }
  const int type = node.data(TypeTreeModel::TypeIndexRole).toInt();
  // Nodes with a negative type index, such as category nodes, leave the list as it is.
  if (type >= 0) fileList_->ListTypeFiles(type);
}

void CMainWnd::SortFileList(int column) {
  auto* list = Control<QTreeView>(QStringLiteral("FileList"));
  // The model decides whether the column sorts; if it does not, the header indicator is left
  // unchanged.
  if (!fileList_->SortFileList(column) || !list) return;
  list->header()->setSortIndicatorShown(true);
  // A negative direction from the model shows as descending.
  list->header()->setSortIndicator(column, fileList_->direction(column) < 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CMainWnd::UpdateSelectionSummary() {
  if (!results_) return;
  const uint64_t count = results_->CheckedCount();
  // Recover is enabled only while at least one row is checked.
  if (QWidget* recover = Control(QStringLiteral("BtnRecover"))) recover->setEnabled(count > 0);
  ui::SetControlText(Control(QStringLiteral("SelectedFileInfo")),
                     SelectionSummaryText(Message("MSG0803"), Message("MSG0804"), count, results_->CheckedBytes()));
}

void CMainWnd::RecoverChecked() {
  RecoverStepRequest request;
  // Nothing checked means nothing to recover and no dialog.
  const std::vector<uint32_t> rows = results_->CheckedRows();
  if (rows.empty()) return;
  request.items.reserve(rows.size());
  for (uint32_t row : rows) {
    RecoveryItem item;
    item.record = results_->store().Record(row);
    // Each item carries the engine of the source its record came from, looked up by the record.
    item.engine = diskList_->FindEngineForRecord(item.record);
    request.items.push_back(std::move(item));
  }
  request.sources = scannedSources_;
  RunRecoverStep(this, request);
}

// Images the selected drive, then offers to scan the new image right away in the Professional
// mode.
void CMainWnd::CreateImage() {
  const QModelIndex row = CurrentDiskRow();
  // Only a row that ImageSourceOfRow turns into a source can be imaged, and only after the user
  // has chosen a source.
  const auto source = sourceSelected_ && row.isValid() ? ImageSourceOfRow(*diskList_, row) : std::nullopt;
  if (!source) {
    ui::ShowMessageBox(ui::MessageBoxKind::Information, this, Message("MSG0216"));
    return;
  }
  const QString image = RunCreateImageStep(this, *source);
  // An empty path means no image was written, and nothing more happens.
  if (image.isEmpty()) return;
  if (ui::ShowMessageBox(ui::MessageBoxKind::Question, this, Message("MSG0214")) != ui::kCloseOk) return;
  // As "BtnDeepRecovery": the image rows come back and the scan is the deep one.
  OnModeButton(ScanMode::Professional, false);
  // The image row is added and made current, so StartScan scans it; a file that cannot be opened
  // stops here after its error message.
  if (AddImageSource(image)) StartScan();
}

}  // namespace selvane::app

namespace selvane::app {

void CMainWnd::PreviewCurrentFile() {
  auto* list = Control<QTreeView>(QStringLiteral("FileList"));
  const QModelIndex row = list ? list->currentIndex() : QModelIndex();
  // The bound check keeps a stale current index from reading past the list after a reset.
  if (!row.isValid() || row.row() >= fileList_->rowCount()) return;
  // A list row is mapped to its store row before the record is fetched.
  pane_->Show(results_->store().Record(fileList_->StoreRow(row.row())));
}

// Opens the preview window on a list row, together with the records the window can step through in
// list order.
void CMainWnd::OpenPreviewWindow(const QModelIndex& row) {
  if (!row.isValid() || row.row() >= fileList_->rowCount()) return;
  const ScanLogRecord record = results_->store().Record(fileList_->StoreRow(row.row()));
  // The window steps through the pictures of the list; other files need not be copied.
  std::vector<ScanLogRecord> navigation;
  for (int r = 0; r < fileList_->rowCount(); ++r) {
    const uint32_t storeRow = fileList_->StoreRow(r);
    const ResultRow& shown = results_->store().row(storeRow);
    // Folder rows are never stepped through, even if they are the clicked row.
    if (shown.IsFolderRow()) continue;
    // The clicked file is always included, even if it is not a picture.
    if (r == row.row() || ListContains(kPictureList, results_->store().Extension(storeRow)))
      navigation.push_back(results_->store().Record(storeRow));
  }
  std::vector<ScanSource*> sources;
  // Plain pointers; the shared pointers in scannedSources_ keep the sources alive.
  for (const auto& source : scannedSources_) sources.push_back(source.get());
  selvane::app::OpenPreviewWindow(
      this, record, std::move(navigation),
      [this](const ScanLogRecord& r) { return diskList_->FindEngineForRecord(r); }, std::move(sources));
}

void CMainWnd::ShowFileListMenu(const QPoint& at) {
  auto* list = Control<QTreeView>(QStringLiteral("FileList"));
  if (!list) return;
  const QModelIndex row = list->indexAt(at);
  // A right click outside any row shows no menu.
  if (!row.isValid()) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("FileListMenu"));
  QAction* preview = menu.addAction(MainText("MenuPreview"));
  preview->setObjectName(QStringLiteral("MenuPreview"));
  // exec blocks until the menu closes; only the Preview entry opens the window for the clicked
  // row.
  if (menu.exec(list->viewport()->mapToGlobal(at)) == preview) OpenPreviewWindow(row);
}

}  // namespace selvane::app
