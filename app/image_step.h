#pragma once
// The step from a row of the disk list to a disk image: the save dialog with a
// proposed name, the checks of the chosen destination, then the copy window.
#include <QModelIndex>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace selvane::app {

class DiskListModel;

// What an image of one row copies.
struct ImageStepSource {
  int32_t driveNumber = -1;
  uint64_t firstSector = 0;  // in the drive's sectors
  uint64_t sectorCount = 0;  // 0: the whole drive
  uint64_t bytes = 0;        // the image's length
  QString proposedName;      // without the ".img"
};

// The source of a partition row or a disk row (the whole drive); nothing for
// image rows and the image group, or when the drive has gone away.
std::optional<ImageStepSource> ImageSourceOfRow(const DiskListModel& disks, const QModelIndex& row);

// Asks for the image file (again after each destination problem, which a box
// explains), then copies the source into it in the copy window. The path of
// the finished image; empty when the user cancelled or the copy did not end.
QString RunCreateImageStep(QWidget* owner, const ImageStepSource& source);

}  // namespace selvane::app
