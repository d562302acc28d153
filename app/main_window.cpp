/*
 * Builds the frameless main window and handles its frame, shadow, window buttons and assist menu.
 * The constructor loads the skin with the custom-control hook, sets routes from notifications to
 * handlers, sets up the pages and fixes the tab order. The window-init notification, which applies
 * the language texts, is sent only on the first show. The shadow margin depends on the window
 * state and is set again on each state change, and paintEvent draws a cached shadow image into it.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>

#include "app/assist_menu.h"
#include "app/custom_controls.h"
#include "app/models/disk_list_model.h"
#include "app/models/file_list_model.h"
#include "app/models/result_set.h"
#include "app/models/type_tree_model.h"
#include "app/preview/pane_preview.h"
#include "app/sources/device_refresh.h"
#include "ui/control_text.h"
#include "ui/language_manager.h"
#include "ui/window_frame.h"
#include "ui/window_shadow.h"

namespace selvane::app {
namespace {
constexpr int kWidth = 1000, kHeight = 650, kCaption = 90, kBorder = 4;
}

CMainWnd::CMainWnd(bool withShadow)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      view_(this, this),
      frame_(new ui::WindowFrame(this, kCaption, kBorder)),
      shadow_(withShadow) {
  setObjectName(QStringLiteral("FileRecoveryWnd"));
  setWindowTitle(QStringLiteral("Selvane"));
  setWindowIcon(QIcon::fromTheme(QStringLiteral("selvane"), QIcon(ui::SkinPath(QStringLiteral("icons/selvane.svg")))));
  // The background is made translucent only with a shadow, so the margin around the content can
  // show it.
  if (shadow_) setAttribute(Qt::WA_TranslucentBackground);
  const int margin = shadowMargin();
  setContentsMargins(margin, margin, margin, margin);
  frame_->setFrameMargin(margin);
  view_.Load(QStringLiteral("xml/skin.xml"), CreateCustomControl);
  frame_->TrackMouse();
  // The minimum size includes the shadow margin on each side; for example, a 20-pixel margin gives
  // 1040 x 690.
  setMinimumSize(kWidth + 2 * margin, kHeight + 2 * margin);
  resize(minimumSize());

  // Notify passes each notification to Dispatch with these routes; each route pairs a type and a
  // sender with a handler, and the init route has an empty sender.
  routes_ = {
      {ui::notify::kWindowInit, {}, [this](auto&) { ApplyTexts(); }},
      {ui::notify::kClick, QStringLiteral("minbtn"), [this](auto&) { showMinimized(); }},
      {ui::notify::kClick, QStringLiteral("maxbtn"), [this](auto&) { showMaximized(); }},
      {ui::notify::kClick, QStringLiteral("restorebtn"), [this](auto&) { showNormal(); }},
      {ui::notify::kClick, QStringLiteral("closebtn"), [this](auto&) { close(); }},
      {ui::notify::kClick, QStringLiteral("BtnAssist"), [this](auto&) { OpenAssistMenu(); }},
  };
  SetUpPages();
  UpdateWindowButtons();
  PutWindowButtonsLastInTabOrder();
}

void CMainWnd::PutWindowButtonsLastInTabOrder() {
  // Tab walks the page first, then the bottom bar, then the caption's buttons;
  // the first control of the page has the focus when the window opens.
  QList<QWidget*> page, bar, caption;
  QWidget* captionStrip = Control(QStringLiteral("caption"));
  QWidget* pages = Control(QStringLiteral("TabPage"));
  // Walks the focus chain once around the window, keeps only widgets that take Tab focus, and
  // sorts them by strip; a widget outside both the caption and TabPage counts as part of the bar.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (!(w->focusPolicy() & Qt::TabFocus)) continue;
    if (captionStrip && captionStrip->isAncestorOf(w))
      caption.append(w);
    else if (pages && pages->isAncestorOf(w))
      page.append(w);
    else
      bar.append(w);
  }
  const QList<QWidget*> chain = page + bar + caption;
  // Linking each pair of neighbours fixes the whole order: a, b and c give a before b and b before
  // c.
  for (qsizetype i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
  firstFocus_ = page.isEmpty() ? nullptr : page.front();
}

CMainWnd::~CMainWnd() = default;

int CMainWnd::shadowMargin() const {
  // No margin while maximised or full screen, so the window reaches the screen's edges.
  return shadow_ && !isMaximized() && !isFullScreen() ? ui::kMainWindowShadow.size : 0;
}

void CMainWnd::Notify(const ui::Notification& notification) { ui::Dispatch(routes_, notification); }

void CMainWnd::ApplyTexts() {
  ui::LanguageManager& language = ui::LanguageManager::Instance();
  view_.ApplySection(language.Section(QStringLiteral("MainWnd")));
  ui::SetControlText(Control(QStringLiteral("LblProductName")), ui::Message("MSG1209"));
  ApplyPageTexts();
}

void CMainWnd::Raise() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void CMainWnd::OpenAssistMenu() {
  QWidget* button = Control(QStringLiteral("BtnAssist"));
  // deleteLater leaves the deletion to the event loop, so the previous menu is not destroyed while
  // one of its events is still being handled.
  if (assist_) assist_->deleteLater();  // every click makes a new menu
  assist_ = new AssistMenu(this);
  connect(assist_, &AssistMenu::languageChanged, this, [this] {
    ApplyTexts();
    emit languageChanged();
  });
  // The menu opens under the button's bottom-left corner, or at the window's top-left when the
  // button is missing.
  const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : mapToGlobal(QPoint(0, 0));
  assist_->Open(at);
}

void CMainWnd::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The init notification and the first focus happen only on the first show, not when the window
  // is shown again after minimising.
  if (!initialised_) {
    initialised_ = true;
    view_.Send(ui::notify::kWindowInit, objectName());
    if (firstFocus_) firstFocus_->setFocus();
  }
}

void CMainWnd::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    // Maximised: no shadow and no margin; restored: both again.
    const int margin = shadowMargin();
    setContentsMargins(margin, margin, margin, margin);
    frame_->setFrameMargin(margin);
    UpdateWindowButtons();
    update();
  }
}

void CMainWnd::UpdateWindowButtons() {
  const bool maximised = isMaximized();
  if (QWidget* max = Control(QStringLiteral("maxbtn"))) max->setVisible(!maximised);
  if (QWidget* restore = Control(QStringLiteral("restorebtn"))) restore->setVisible(maximised);
}

void CMainWnd::paintEvent(QPaintEvent*) {
  const int margin = shadowMargin();
  if (margin <= 0) return;
  const QSize inner = size() - QSize(2 * margin, 2 * margin);
  // The cached image is rebuilt only when its size differs from the window's; it is built for the
  // inner size, which leaves out the margin on both sides.
  if (shadowImage_.size() != size()) shadowImage_ = ui::ShadowImage(inner, ui::kMainWindowShadow);
  QPainter painter(this);
  // Source mode writes the shadow's alpha as it is, so the translucent margin is not blended with
  // earlier content.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, shadowImage_);
}

void CMainWnd::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape are recognised and do nothing: neither closes the main window.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace selvane::app
