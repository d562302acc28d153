#pragma once
// Moving and sizing a frameless window: a press in the caption strip (not on
// a control a user operates) moves the window, a press in the sizing border
// resizes it. The window manager does it where it can (startSystemMove,
// startSystemResize); where it cannot (e.g. a bare X server) the window
// follows the mouse itself.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace selvane::ui {

class WindowFrame : public QObject {
  Q_OBJECT
 public:
  // captionHeight and border are measured inside frameMargin (the shadow margin).
  WindowFrame(QWidget* window, int captionHeight, int border);
  void setFrameMargin(int margin) { margin_ = margin; }
  // Follows the mouse over every control of the window, so the sizing
  // border shows its cursor; call after the window's controls exist.
  void TrackMouse();

  // Which part of the window a point (window coordinates) is on.
  enum class Part { Client, Caption, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
  Part HitTest(QPoint point) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  int caption_;
  int border_;
  int margin_ = 0;
  Part dragging_ = Part::Client;  // the part being moved or sized by hand
  QPoint pressGlobal_;
  QRect pressGeometry_;
};

}  // namespace selvane::ui
