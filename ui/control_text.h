#pragma once
// Per-control text, tag and user data, whatever kind of control it is.
#include <QString>
#include <QVariant>

class QWidget;

namespace selvane::ui {

// Labels with the property "markup" render the inline markup; picture-only
// buttons (property "pictureOnly") take the text as accessible name and tool tip.
void SetControlText(QWidget* control, const QString& text);
QString ControlText(const QWidget* control);

void SetControlTag(QWidget* control, qintptr tag);
qintptr ControlTag(const QWidget* control);
void SetControlUserData(QWidget* control, const QVariant& data);
QVariant ControlUserData(const QWidget* control);

}  // namespace selvane::ui
