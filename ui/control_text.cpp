/*
 * Gives every kind of widget one way to set and read its text, a numeric tag and a user value, all
 * kept through widget properties. SetControlText picks the setter by the widget's class, and
 * ControlText reads back through similar class checks. A stored "controlText" property answers
 * first, so markup labels and picture-only controls return the text as it was given rather than as
 * rendered HTML.
 */
#include "ui/control_text.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/markup.h"

namespace selvane::ui {

void SetControlText(QWidget* control, const QString& text) {
  if (!control) return;
  // Picture-only controls keep their visible content; the text goes only to accessibility, the
  // tool tip and the stored property that ControlText returns.
  if (control->property("pictureOnly").toBool()) {
    control->setAccessibleName(text);
    control->setToolTip(text);
    control->setProperty("controlText", text);
    return;
  }
  if (auto* label = qobject_cast<QLabel*>(control)) {
    if (label->property("markup").toBool()) {
      label->setTextFormat(Qt::RichText);
      label->setText(MarkupToHtml(text));
      label->setAccessibleName(MarkupToPlainText(text));
      // Keeps the raw markup so that ControlText does not hand back the generated HTML.
      label->setProperty("controlText", text);
    } else {
      label->setText(text);
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
    line->setText(text);
  } else if (auto* edit = qobject_cast<QTextEdit*>(control)) {
    edit->setPlainText(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    plain->setPlainText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(text);
  } else {
    // Any other widget gets the text through a property named "text", which ControlText reads back
    // the same way.
    control->setProperty("text", text);
  }
}

QString ControlText(const QWidget* control) {
  if (!control) return {};
  // Picture-only buttons and markup labels keep the text as it was given.
  const QVariant stored = control->property("controlText");
  if (stored.isValid()) return stored.toString();
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* line = qobject_cast<const QLineEdit*>(control)) return line->text();
  if (auto* edit = qobject_cast<const QTextEdit*>(control)) return edit->toPlainText();
  if (auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  return control->property("text").toString();
}

void SetControlTag(QWidget* control, qintptr tag) {
  if (control) control->setProperty("tag", QVariant::fromValue<qlonglong>(tag));
}
// A null control and a control that was never tagged both give 0.
qintptr ControlTag(const QWidget* control) { return control ? control->property("tag").toLongLong() : 0; }
void SetControlUserData(QWidget* control, const QVariant& data) {
  if (control) control->setProperty("userData", data);
}
QVariant ControlUserData(const QWidget* control) { return control ? control->property("userData") : QVariant(); }

}  // namespace selvane::ui
