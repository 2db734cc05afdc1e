/*
 * Shows one picture in a frameless window that stays on top and can be dragged, zoomed with the
 * wheel, copied, saved or passed to an editor. The picture itself is never rescaled: zooming
 * changes `zoom_` and the window's size, and painting stretches the picture over the window.
 * Copying and saving therefore give the full picture at any zoom. Closing the window deletes it.
 */
#include "pin_window.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ravo {
namespace {

constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
constexpr double kZoomStep = 1.1;  // one wheel notch

}  // namespace

PinWindow::PinWindow(QImage image, QString path, PinTexts texts,
                     std::function<void(const QString&)> open_in_editor)
    : image_(std::move(image)),
      path_(std::move(path)),
      texts_(std::move(texts)),
      open_in_editor_(std::move(open_in_editor)) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Ravo pin"));
  setCursor(Qt::OpenHandCursor);
  // 1:1 in physical pixels: on a scaled screen a logical pixel covers several of the picture's.
  image_.setDevicePixelRatio(1);
  apply_zoom(1.0, QPointF());
}

// `anchor` is in window coordinates. Zooming from 1.0 to 1.1 at (100, 50) takes the picture point
// there to (110, 55), so the window moves 10 left and 5 up to keep it under the pointer.
void PinWindow::apply_zoom(double zoom, QPointF anchor) {
  const double ratio = devicePixelRatioF();
  // A picture 800 pixels wide at zoom 1.0 on a ratio 2 screen gets a window 400 wide. At least 1
  // remains, however small the picture or the zoom.
  const QSize size(std::max(1, static_cast<int>(std::lround(image_.width() * zoom / ratio))),
                   std::max(1, static_cast<int>(std::lround(image_.height() * zoom / ratio))));
  // The point under the pointer stays where it is.
  const QPointF before = anchor / zoom_;
  // Must follow `before`, which needs the old zoom.
  zoom_ = zoom;
  const QPointF after = before * zoom_;
  const QPoint shift = (after - anchor).toPoint();
  setFixedSize(size);
  if (!shift.isNull()) move(pos() - shift);
  update();
}

void PinWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Smoothing is for shrinking only; from 1:1 upwards the picture's pixels keep hard edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
  painter.drawImage(rect(), image_);
}

void PinWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Where in the window it was grabbed; each move subtracts it, so that spot stays under the
  // pointer.
  drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  setCursor(Qt::ClosedHandCursor);
}

void PinWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - drag_offset_);
}

void PinWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
}

void PinWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) close();
}

void PinWindow::wheelEvent(QWheelEvent* event) {
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0) return;
  // Each notch multiplies, so steps look alike at every size: two notches up from 1.0 give 1.21.
  // The snap range of 0.04 must stay smaller than one step, or the wheel could not leave 1:1: a
  // notch down from there gives about 0.91, well outside it.
  const double zoom = std::clamp(zoom_ * std::pow(kZoomStep, notches), kMinZoom, kMaxZoom);
  // Back to exactly 1:1 when a step lands near it, so the picture is sharp again.
  apply_zoom(std::abs(zoom - 1.0) < 0.04 ? 1.0 : zoom, event->position());
}

void PinWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
  } else if (event->matches(QKeySequence::Copy)) {
    copy_to_clipboard();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void PinWindow::copy_to_clipboard() const { QGuiApplication::clipboard()->setImage(image_); }

// The format follows from the suffix of `target`; false when the picture could not be written.
bool PinWindow::save_to(const QString& target) const { return image_.save(target); }

void PinWindow::save_with_dialog() {
  const QString target = QFileDialog::getSaveFileName(this, texts_.save, path_,
                                                      QStringLiteral("PNG (*.png);;JPEG (*.jpg *.jpeg)"));
  // An empty name means the dialog was cancelled.
  if (!target.isEmpty()) save_to(target);
}

QMenu* PinWindow::make_menu() {
  auto* menu = new QMenu(this);
  menu->addAction(texts_.copy, this, [this] { copy_to_clipboard(); });
  menu->addAction(texts_.save, this, [this] { save_with_dialog(); });
  QAction* editor = menu->addAction(texts_.open_in_editor, this, [this] {
    if (open_in_editor_) open_in_editor_(path_);
  });
  // The editor is given the path, not the picture, so a pin without a file cannot be opened there.
  editor->setEnabled(static_cast<bool>(open_in_editor_) && !path_.isEmpty());
  menu->addSeparator();
  menu->addAction(texts_.close, this, [this] { close(); });
  return menu;
}

void PinWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = make_menu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace ravo
