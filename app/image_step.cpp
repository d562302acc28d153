/*
 * Turns a disk-list row into an image source and runs the save-dialog loop that ends in the copy
 * window. ImageSourceOfRow builds partition rows from their record and disk rows from the current
 * drive number. RunCreateImageStep reopens the save dialog at the last chosen folder and name
 * until a destination passes ImageDestinationProblem or the user cancels.
 */
#include "app/image_step.h"

#include <QDir>
#include <QFileDialog>

#include "app/create_image_process_wnd.h"
#include "app/models/disk_list_model.h"
#include "platform/drive_registry.h"
#include "results/file_names.h"
#include "results/formatting.h"
#include "ui/language_manager.h"
#include "ui/message_box.h"
#include "ui/popup_window.h"

namespace selvane::app {

std::optional<ImageStepSource> ImageSourceOfRow(const DiskListModel& disks, const QModelIndex& row) {
  const auto kind = DiskListModel::RowKind(row.data(DiskListModel::RowKindRole).toInt());
  ImageStepSource out;
  if (kind == DiskListModel::RowKind::Partition) {
    const auto source = disks.SourceAt(row);
    if (!source) return std::nullopt;
    const PartitionRecord& p = source->partition;
    const auto drive = source->CurrentDriveNumber();
    if (!drive) return std::nullopt;
    // A logical block size of 0 counts as 512 bytes; for example, 2048000 sectors then give
    // 1048576000 bytes.
    const uint32_t sectorSize = SysfsLogicalBlockSize(p.diskName);
    out.driveNumber = *drive;
    out.firstSector = p.firstSector;
    out.sectorCount = p.sectorCount;
    out.bytes = p.sectorCount * (sectorSize == 0 ? 512 : sectorSize);
    // Linux has no drive letters: the volume is named by its device.
    const std::string volume = p.devicePath.empty() ? std::to_string(p.volumeId) : FileNameOfPath(p.devicePath);
    out.proposedName = QStringLiteral("%1 (%2, %3)")
                           .arg(QString::fromStdString(volume), QString::fromStdString(p.fileSystem),
                                QString::fromStdString(FormatSize(int64_t(out.bytes))));
    return out;
  }
  if (kind != DiskListModel::RowKind::Disk) return std::nullopt;
  // The drive is found again through one of its volumes: numbers move when an earlier drive goes away.
  std::optional<int32_t> drive = row.data(DiskListModel::DiskNumberRole).toInt();
  // The disk number role is only the fallback; a source of the row replaces it, and a source with
  // no current drive makes the row unusable.
  if (const auto sources = disks.SourcesOfRow(row); !sources.empty()) drive = sources.front()->CurrentDriveNumber();
  const auto name = drive ? DriveName(*drive) : std::nullopt;
  if (!name) return std::nullopt;
  out.driveNumber = *drive;
  // The size is counted in 512-byte units; sectorCount stays 0, meaning the whole drive.
  out.bytes = SysfsSize512(*name) * 512;
  // Drive numbers start at 0, so drive 0 is proposed as Physical Disk 1.
  out.proposedName = QStringLiteral("Physical Disk %1").arg(*drive + 1);
  return out;
}

QString RunCreateImageStep(QWidget* owner, const ImageStepSource& source) {
  QString folder = QDir::homePath();
  QString name = source.proposedName + QStringLiteral(".img");
  for (;;) {
    QFileDialog dialog(owner, ui::Message("MSG0211"), folder, QStringLiteral("Image Files (*.img)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("img"));
    dialog.selectFile(name);
    // A cancelled dialog, or one with no file selected, ends the step with an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString path = dialog.selectedFiles().constFirst();
    const QString problem = ImageDestinationProblem(source.driveNumber, source.bytes, path.toStdString());
    if (problem.isEmpty()) {
      CCreateImageProcessWnd window(owner, source.driveNumber, source.firstSector, source.sectorCount,
                                    path.toStdString());
      // A failure or a stop is told in the window itself, with its reason.
      return window.Run() == ui::kCloseOk ? path : QString();
    }
    // The problem is a message key and is looked up before it is shown; the dialog then reopens at
    // the rejected path's folder and name.
    ui::ShowMessageBox(ui::MessageBoxKind::Information, owner, ui::Message(problem.toLatin1().constData()));
    folder = QFileInfo(path).absolutePath();
    name = QFileInfo(path).fileName();
  }
}

}  // namespace selvane::app
