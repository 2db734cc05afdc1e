/*
 * Turns a mouse drag over a frozen screen image into a cut-out of that image. A press sets
 * anchor_, moves and the release set current_, and selection() works out the rectangle from the
 * two whenever it is needed. Those points are in the widget's logical units; painting and
 * selected_image() multiply by the pixel ratio to reach the image's own pixels. Each change to the
 * points or to selected_ has to be followed by update_around_selection(), or the old rectangle
 * stays on the screen.
 */
#include "selection_overlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstdlib>

namespace ravo::capture_tool {

SelectionOverlay::SelectionOverlay(QScreen* screen, QImage frozen) : frozen_(std::move(frozen)) {
  // Bypassing the window manager keeps decorations, docks and animations out of the way;
  // such a window gets no focus from the manager, so the caller grabs the keyboard.
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                 Qt::Tool);
  setWindowTitle(QStringLiteral("ravo-screencapture"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
  setGeometry(screen->geometry());

  // Both looks of the screen are made once; painting then only copies pixels.
  frozen_.setDevicePixelRatio(screen->devicePixelRatio());
  clear_ = QPixmap::fromImage(frozen_);
  QImage dimmed = frozen_.convertToFormat(QImage::Format_RGB32);
  QPainter shade(&dimmed);
  // The image carries the screen's pixel ratio, so the painter works in logical units and the fill
  // takes the logical size.
  shade.fillRect(QRectF(QPointF(0, 0), dimmed.deviceIndependentSize()), QColor(0, 0, 0, 110));
  shade.end();
  dimmed_ = QPixmap::fromImage(dimmed);
}

QRect SelectionOverlay::selection() const {
  // The smaller coordinates make the corner, so a drag may go in any direction: from (400, 300) to
  // (100, 100) gives a corner at (100, 100) and a size of 300 x 200.
  return QRect(QPoint(std::min(anchor_.x(), current_.x()), std::min(anchor_.y(), current_.y())),
               QSize(std::abs(current_.x() - anchor_.x()), std::abs(current_.y() - anchor_.y())));
}

bool SelectionOverlay::has_selection() const {
  const QRect area = selection();
  // A drag straight across or straight down has one side of zero and counts as no selection.
  return selected_ && area.width() > 0 && area.height() > 0;
}

QImage SelectionOverlay::selected_image() const {
  const QRect area = selection();
  const qreal ratio = frozen_.devicePixelRatio();
  // Fractions round outward so that no partly covered pixel is lost: at ratio 1.5, x 11 and width
  // 21 span 16.5 to 48, which becomes 16 to 48, or 32 pixels.
  const QRect device =
      QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio).toAlignedRect();
  // A drag can run past the screen's edge, and copy() would fill the part outside the image with
  // blank pixels.
  QImage part = frozen_.copy(device.intersected(frozen_.rect()));
  part.setDevicePixelRatio(1);
  return part;
}

void SelectionOverlay::update_around_selection() {
  // The label sits above the rectangle; repaint what was drawn last time and what is drawn now.
  const QRect now = selected_ ? selection().adjusted(-2, -40, 160, 40) : QRect();
  // Joining the old area with the new one also wipes what a shrinking or dropped rectangle leaves
  // behind.
  update(painted_.united(now));
  painted_ = now;
}

void SelectionOverlay::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.drawPixmap(event->rect(), dimmed_,
                     QRectF(event->rect().topLeft() * dimmed_.devicePixelRatio(),
                            event->rect().size() * dimmed_.devicePixelRatio()));
  if (!has_selection()) return;
  const QRect area = selection();
  const qreal ratio = clear_.devicePixelRatio();
  painter.drawPixmap(area, clear_,
                     QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
  painter.setPen(QPen(QColor(0x4a, 0x90, 0xd9), 1));
  // The one-pixel pen draws one pixel beyond the rectangle's width and height, so both are reduced
  // by one to keep the outline inside.
  painter.drawRect(area.adjusted(0, 0, -1, -1));
  const QString size = QStringLiteral("%1 × %2").arg(area.width()).arg(area.height());
  const QRect label = painter.fontMetrics().boundingRect(size).adjusted(-4, -2, 4, 2);
  // Puts the label's left edge on the rectangle's and its bottom 4 above the rectangle's top.
  // Where that would leave the window, the label moves inside: with a top of 10 and a label 20
  // high it would start at -13, so it starts at 14.
  QRect placed = label.translated(area.left() - label.left(), area.top() - label.bottom() - 4);
  if (placed.top() < 0) placed.moveTop(area.top() + 4);
  painter.fillRect(placed, QColor(0, 0, 0, 180));
  painter.setPen(Qt::white);
  painter.drawText(placed, Qt::AlignCenter, size);
}

void SelectionOverlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  anchor_ = current_ = event->position().toPoint();
  dragging_ = true;
  selected_ = true;
  update_around_selection();
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking delivers moves with no button held; these must not change the rectangle.
  if (!dragging_) return;
  current_ = event->position().toPoint();
  update_around_selection();
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  current_ = event->position().toPoint();
  dragging_ = false;
  // A click without a drag selects nothing; the user may try again.
  if (has_selection()) {
    Q_EMIT confirmed(this);
  } else {
    selected_ = false;
    update_around_selection();
  }
}

void SelectionOverlay::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      Q_EMIT cancelled();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (has_selection()) Q_EMIT confirmed(this);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace ravo::capture_tool
