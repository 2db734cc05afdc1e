// The window capture's picker: one frameless window over each screen showing the screen as it
// was when the picker opened, dimmed, with the window under the pointer shown clear and
// outlined. A click takes that window, Escape cancels. The picker reports the window's
// rectangle; cutting it out of the frozen screen is the caller's job.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>
#include <vector>

class QScreen;

namespace ravo::capture_tool {

class WindowPicker : public QWidget {
  Q_OBJECT

 public:
  // `root` is the whole X screen in its pixels; `windows` the windows on it from bottom to top,
  // in the same pixels.
  WindowPicker(QScreen* screen, const QImage& root, std::vector<QRect> windows);

  // The window under the pointer, in root pixels; nullopt over no window.
  std::optional<QRect> hovered() const { return hovered_; }
  // Points the picker at a place in root pixels, as a pointer move there would.
  void hover(QPoint root_point);

 Q_SIGNALS:
  void picked(QRect window);
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPoint to_root(QPointF local) const;
  QRectF to_local(const QRect& root_rect) const;

  QPixmap clear_;
  QPixmap dimmed_;
  QPoint origin_;  // this screen's top-left corner in root pixels
  qreal ratio_ = 1;
  std::vector<QRect> windows_;
  std::optional<QRect> hovered_;
};

}  // namespace ravo::capture_tool
