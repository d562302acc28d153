#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QThread>

#include "ui/control_text.h"
#include "ui/language_manager.h"

namespace selvane::ui {
namespace {

struct KindRow {
  const char* layout;
  const char* titleKey;
};
// By MessageBoxKind value.
constexpr KindRow kKinds[] = {{"MessageBox_Error.xml", "MSG0401"},
                              {"MessageBox_Confirm.xml", "MSG0402"},
                              {"MessageBox_Information.xml", "MSG0403"},
                              {"MessageBox_Warning.xml", "MSG0405"},
                              {"MessageBox_Question.xml", "MSG0404"}};

const KindRow& RowOf(int kind) { return kKinds[kind >= 0 && kind < 5 ? kind : 0]; }

}  // namespace

CMessageBox::CMessageBox(int kind, QWidget* owner, const QString& text)
    : CPopUpWnd(LayoutOf(kind), owner, 400, 160), kind_(kind), text_(text) {
  setObjectName(QStringLiteral("UIMessageBox"));
  setEscapeCode(kCloseOk);  // message boxes keep the toolkit's Escape: it answers like "okbtn"
  setAccessibleDescription(text);
}

QString CMessageBox::LayoutOf(int kind) { return QString::fromLatin1(RowOf(kind).layout); }
QString CMessageBox::TitleKeyOf(int kind) { return QString::fromLatin1(RowOf(kind).titleKey); }

void CMessageBox::OnWindowInit() {
  LanguageManager& language = LanguageManager::Instance();
  ApplyLanguageSection(QStringLiteral("MessageBox"));
  if (kind_ == int(MessageBoxKind::Question)) {
    // A question is answered "Yes" or "No" where the language file says so.
    const QString yes = language.Text(QStringLiteral("MessageBox"), QStringLiteral("yesbtn"));
    const QString no = language.Text(QStringLiteral("MessageBox"), QStringLiteral("nobtn"));
    if (!yes.isEmpty()) SetControlText(Control(QStringLiteral("okbtn")), yes);
    if (!no.isEmpty()) SetControlText(Control(QStringLiteral("cancelbtn")), no);
  }
  const QString title = language.Text(QStringLiteral("Messages"), TitleKeyOf(kind_));
  SetControlText(Control(QStringLiteral("title")), title);
  SetControlText(Control(QStringLiteral("message")), text_);
  setWindowTitle(title);
  setAccessibleName(title);
  // The safe answer has the focus, so Space or Enter on it cannot do harm by accident.
  QWidget* focus = Control(QStringLiteral("cancelbtn"));
  if (!focus) focus = Control(QStringLiteral("okbtn"));
  if (focus) focus->setFocus();
  // A long text makes the box taller instead of being cut off.
  if (QLayout* top = layout()) {
    top->activate();
    const int wanted = top->hasHeightForWidth() ? top->totalHeightForWidth(width()) : top->totalSizeHint().height();
    if (wanted > height()) {
      resize(width(), wanted);
      CentreOnOwner();
    }
  }
}

int ShowMessageBox(int kind, QWidget* owner, const QString& text) {
  if (!qApp) return kCloseCancel;
  if (QThread::currentThread() != qApp->thread()) {
    // Widgets live on the UI thread: ask it and wait for the answer.
    QPointer<QWidget> safeOwner(owner);
    int result = kCloseCancel;
    QMetaObject::invokeMethod(
        qApp, [&] { result = ShowMessageBox(kind, safeOwner.data(), text); }, Qt::BlockingQueuedConnection);
    return result;
  }
  CMessageBox box(kind, owner, text);
  return box.ShowModal();
}

int ShowMessageBox(MessageBoxKind kind, QWidget* owner, const QString& text) {
  return ShowMessageBox(static_cast<int>(kind), owner, text);
}

}  // namespace selvane::ui
