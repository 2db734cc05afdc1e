/*
 * Converts points and sizes between Qt's logical pixels and physical ones, one screen at a time.
 * Points scale around the screen's top-left corner, which is the same in both spaces, while sizes
 * just scale.
 */
#include "physical_pixels.h"

#include <QCursor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace ravo::pixels {
namespace {

// A 1920x1080 logical screen at ratio 1.5 covers 2880x1620 from the same corner.
QRect physical_area(const QScreen& screen) {
  const QRect logical = screen.geometry();
  const qreal ratio = screen.devicePixelRatio();
  return {logical.topLeft(), QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))};
}

}  // namespace

QScreen* screen_at_physical(QPoint physical) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (physical_area(*screen).contains(physical)) return screen;
  }
  return nullptr;
}

// With the corner at (1920, 0) and ratio 2, logical (2020, 50) becomes (2120, 100).
QPointF to_physical(QPointF logical, const QScreen& screen) {
  const QPointF origin = screen.geometry().topLeft();
  return origin + (logical - origin) * screen.devicePixelRatio();
}

QPoint to_logical(QPoint physical, const QScreen& screen) {
  const QPointF origin = screen.geometry().topLeft();
  return (origin + (QPointF(physical) - origin) / screen.devicePixelRatio()).toPoint();
}

QSize to_logical(QSize physical, const QScreen& screen) {
  const qreal ratio = screen.devicePixelRatio();
  return {qRound(physical.width() / ratio), qRound(physical.height() / ratio)};
}

// Without any screen the logical position is returned unscaled.
QPointF cursor_physical() {
  const QPoint logical = QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(logical);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? to_physical(logical, *screen) : QPointF(logical);
}

}  // namespace ravo::pixels
