// The core speaks physical pixels; Qt places windows in device-independent ones. Qt keeps each
// screen's top-left corner at the same place in both spaces and scales only inside a screen
// by its device pixel ratio, so a conversion needs to know which screen the point is on.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QSize>

class QScreen;

namespace ravo::pixels {

// The screen whose physical area holds `physical`, or null when none does.
QScreen* screen_at_physical(QPoint physical);

QPointF to_physical(QPointF logical, const QScreen& screen);
QPoint to_logical(QPoint physical, const QScreen& screen);
QSize to_logical(QSize physical, const QScreen& screen);

// Where the pointer is now, in physical pixels.
QPointF cursor_physical();

}  // namespace ravo::pixels
