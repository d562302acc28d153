/*
 * Lets a frameless window be moved by its caption strip and resized by its border, by filtering
 * the mouse events of the whole application. HitTest sorts a window point into a border part, the
 * caption or the client area. A left press on a non-client part asks the platform window for a
 * system move or resize; only when that fails are dragging_, pressGlobal_ and pressGeometry_ set,
 * so later moves drive the window by hand until release. Moves with no button held only change the
 * sizing cursor, and events of other top-level windows pass untouched.
 */
#include "ui/window_frame.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>
#include <QWindow>

namespace selvane::ui {
namespace {

// Controls a user operates: a press on them is theirs, never the caption's.
bool IsOperable(const QWidget* widget) {
  // Walking up the parents makes a label inside a button count as operable; a null widget (no
  // child at the point) is not operable.
  for (; widget; widget = widget->parentWidget()) {
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
        qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
        qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
        widget->property("operable").toBool())
      return true;
    // The search stops at the top-level window.
    if (widget->isWindow()) break;
  }
  return false;
}

Qt::Edges EdgesOf(WindowFrame::Part part) {
  switch (part) {
    case WindowFrame::Part::Left: return Qt::LeftEdge;
    case WindowFrame::Part::Right: return Qt::RightEdge;
    case WindowFrame::Part::Top: return Qt::TopEdge;
    case WindowFrame::Part::Bottom: return Qt::BottomEdge;
    case WindowFrame::Part::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case WindowFrame::Part::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case WindowFrame::Part::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case WindowFrame::Part::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    // Client and Caption map to no edges.
    default: return {};
  }
}

Qt::CursorShape CursorOf(WindowFrame::Part part) {
  switch (part) {
    case WindowFrame::Part::Left:
    case WindowFrame::Part::Right: return Qt::SizeHorCursor;
    case WindowFrame::Part::Top:
    case WindowFrame::Part::Bottom: return Qt::SizeVerCursor;
    case WindowFrame::Part::TopLeft:
    case WindowFrame::Part::BottomRight: return Qt::SizeFDiagCursor;
    case WindowFrame::Part::TopRight:
    case WindowFrame::Part::BottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

WindowFrame::WindowFrame(QWidget* window, int captionHeight, int border)
    : QObject(window), window_(window), caption_(captionHeight), border_(border) {
  // Mouse events go to the child under the cursor, not to the window, so the filter watches every
  // object of the application.
  qApp->installEventFilter(this);
}

void WindowFrame::TrackMouse() {
  window_->setMouseTracking(true);
  // Without mouse tracking, moves with no button held never reach the filter and the sizing cursor
  // would not change; children created later are not covered.
  for (QWidget* child : window_->findChildren<QWidget*>()) child->setMouseTracking(true);
}

WindowFrame::Part WindowFrame::HitTest(QPoint point) const {
  // Points in the shadow margin are Client, so presses there go to the widget below.
  const QRect inner = window_->rect().adjusted(margin_, margin_, -margin_, -margin_);
  if (!inner.contains(point)) return Part::Client;
  // No sizing when the border is 0 or the window is maximized or full screen.
  if (border_ > 0 && !window_->isMaximized() && !window_->isFullScreen()) {
    // With margin 4, width 808 and border 5, inner runs from 4 to 803, so x below 9 is left and x
    // above 798 is right.
    const bool left = point.x() < inner.left() + border_, right = point.x() > inner.right() - border_;
    const bool top = point.y() < inner.top() + border_, bottom = point.y() > inner.bottom() - border_;
    // Corners first.
    if (top && left) return Part::TopLeft;
    if (top && right) return Part::TopRight;
    if (bottom && left) return Part::BottomLeft;
    if (bottom && right) return Part::BottomRight;
    if (left) return Part::Left;
    if (right) return Part::Right;
    if (top) return Part::Top;
    if (bottom) return Part::Bottom;
  }
  // The caption strip is measured from the inner top, so it overlaps the top border band, which
  // wins when sizing is allowed.
  if (point.y() < inner.top() + caption_ && !IsOperable(window_->childAt(point))) return Part::Caption;
  return Part::Client;
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Events of other top-level windows, or after the window is gone, are left alone.
  if (!window_ || !widget || widget->window() != window_) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();
  // Event positions are relative to the receiving child, so the global point is mapped back to
  // window coordinates.
  const QPoint local = window_->mapFromGlobal(global);

  // Maximizing by double click only applies to windows with a sizing border.
  if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton && HitTest(local) == Part::Caption &&
      border_ > 0) {
    window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    return true;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    const Part part = HitTest(local);
    if (part == Part::Client) return false;
    QWindow* handle = window_->windowHandle();
    // startSystemMove and startSystemResize return false where the platform cannot do it.
    const bool system = handle && (part == Part::Caption ? handle->startSystemMove() : handle->startSystemResize(EdgesOf(part)));
    if (!system) {
      dragging_ = part;
      pressGlobal_ = global;
      pressGeometry_ = window_->geometry();
    }
    // The press is consumed, so the child under the caption never sees it.
    return true;
  }
  if (type == QEvent::MouseMove) {
    if (dragging_ == Part::Client) {
      // While a button is held outside a manual drag, the cursor stays as it is.
      if (!(mouse->buttons() & Qt::LeftButton)) {
        const Qt::CursorShape shape = CursorOf(HitTest(local));
        if (shape == Qt::ArrowCursor)
          window_->unsetCursor();
        else
          window_->setCursor(shape);
      }
      return false;
    }
    // The delta is taken from the press, not the previous move, so the window stays under the
    // pointer without accumulating error.
    const QPoint delta = global - pressGlobal_;
    QRect geometry = pressGeometry_;
    if (dragging_ == Part::Caption) {
      window_->move(geometry.topLeft() + delta);
      return true;
    }
    const QSize minimum = window_->minimumSize();
    const Qt::Edges edges = EdgesOf(dragging_);
    // Each moved edge stops at the minimum size: left 100, right 499, minimum width 300 and a drag
    // of +150 gives min(250, 200) = 200, leaving width 300.
    if (edges & Qt::LeftEdge) geometry.setLeft(std::min(geometry.left() + delta.x(), geometry.right() - minimum.width() + 1));
    if (edges & Qt::RightEdge) geometry.setRight(std::max(geometry.right() + delta.x(), geometry.left() + minimum.width() - 1));
    if (edges & Qt::TopEdge) geometry.setTop(std::min(geometry.top() + delta.y(), geometry.bottom() - minimum.height() + 1));
    if (edges & Qt::BottomEdge) geometry.setBottom(std::max(geometry.bottom() + delta.y(), geometry.top() + minimum.height() - 1));
    window_->setGeometry(geometry);
    return true;
  }
  // System moves never set dragging_, so their release passes through.
  if (type == QEvent::MouseButtonRelease && dragging_ != Part::Client) {
    dragging_ = Part::Client;
    return true;
  }
  return false;
}

}  // namespace selvane::ui
