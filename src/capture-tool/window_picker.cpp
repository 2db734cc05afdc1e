/*
 * Cuts one screen's part out of the root image, keeps it in a clear and a dimmed look, and lets
 * the pointer choose among the window rectangles given at construction. Mouse positions pass
 * through to_root() into hover(), which stores the rectangle found in hovered_; painting brings it
 * back through to_local(). A left press emits that rectangle still in root coordinates, so the
 * receiver can cut it straight from the same root image.
 */
#include "window_picker.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "platform/x11_windows.h"

namespace ravo::capture_tool {

WindowPicker::WindowPicker(QScreen* screen, const QImage& root, std::vector<QRect> windows)
    : ratio_(screen->devicePixelRatio()), windows_(std::move(windows)) {
  // As the region selector: out of the window manager's way, so the caller grabs the keyboard.
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                 Qt::Tool);
  setWindowTitle(QStringLiteral("ravo-screencapture"));
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  setGeometry(screen->geometry());
  origin_ = (QPointF(screen->geometry().topLeft()) * ratio_).toPoint();

  const QRect device(origin_, (QSizeF(screen->geometry().size()) * ratio_).toSize());
  QImage part = root.copy(device);
  part.setDevicePixelRatio(ratio_);
  clear_ = QPixmap::fromImage(part);
  QImage dimmed = part.convertToFormat(QImage::Format_RGB32);
  QPainter shade(&dimmed);
  shade.fillRect(QRectF(QPointF(0, 0), dimmed.deviceIndependentSize()), QColor(0, 0, 0, 110));
  shade.end();
  dimmed_ = QPixmap::fromImage(dimmed);
}

QPoint WindowPicker::to_root(QPointF local) const { return (local * ratio_).toPoint() + origin_; }

// Undoes to_root(): with ratio_ 2 and origin_ (1920, 0), the root point (2120, 100) is (100, 50)
// here. The result keeps fractions, as a window's edge may fall between logical units.
QRectF WindowPicker::to_local(const QRect& root_rect) const {
  return QRectF(QPointF(root_rect.topLeft() - origin_) / ratio_, QSizeF(root_rect.size()) / ratio_);
}

void WindowPicker::hover(QPoint root_point) {
  std::vector<ScreenRect> rects;
  rects.reserve(windows_.size());
  for (const QRect& window : windows_) {
    rects.push_back({window.x(), window.y(), static_cast<std::uint32_t>(window.width()),
                     static_cast<std::uint32_t>(window.height())});
  }
  std::optional<QRect> now;
  // The index refers to rects, so rects must keep the order of windows_.
  if (auto index = window_at(rects, root_point.x(), root_point.y())) now = windows_[*index];
  // Moves within the same window end here, without a repaint.
  if (now == hovered_) return;
  hovered_ = now;
  update();
}

void WindowPicker::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.drawPixmap(
      event->rect(), dimmed_,
      QRectF(QPointF(event->rect().topLeft()) * ratio_, QSizeF(event->rect().size()) * ratio_));
  if (!hovered_) return;
  const QRectF area = to_local(*hovered_);
  // The source is in the pixmap's own pixels, so only origin_ is taken off and nothing is scaled.
  painter.drawPixmap(area, clear_, QRectF(QPointF(hovered_->topLeft() - origin_), QSizeF(hovered_->size())));
  painter.setPen(QPen(QColor(0x4a, 0x90, 0xd9), 3));
  // Half of the 3-wide pen falls on each side of the line; the inset of 1.5 keeps the outline
  // within the window.
  painter.drawRect(area.adjusted(1.5, 1.5, -1.5, -1.5));
}

void WindowPicker::mouseMoveEvent(QMouseEvent* event) { hover(to_root(event->position())); }

void WindowPicker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Looks again at the click's own position, as hovered_ may date from an earlier move.
  hover(to_root(event->position()));
  // A click where no window is (the bare desktop) takes nothing; the user may click again.
  if (hovered_) Q_EMIT picked(*hovered_);
}

void WindowPicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Q_EMIT cancelled();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ravo::capture_tool
