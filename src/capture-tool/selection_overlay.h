// The interactive selection: one frameless window over each screen showing that screen as it
// was when the tool started, dimmed, with the dragged rectangle shown clear. The user drags;
// releasing the mouse or pressing Enter confirms, Escape cancels. The overlay only reports
// the outcome — writing the file is the caller's job.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>

class QScreen;

namespace ravo::capture_tool {

class SelectionOverlay : public QWidget {
  Q_OBJECT

 public:
  // `frozen` is the screen's image in device pixels.
  SelectionOverlay(QScreen* screen, QImage frozen);

  // The selected part of the frozen image, in device pixels.
  QImage selected_image() const;

 Q_SIGNALS:
  void confirmed(ravo::capture_tool::SelectionOverlay* overlay);
  void cancelled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // From the press point up to, not including, the pointer: a drag of 300 by 200 pixels
  // selects 300 x 200 pixels.
  QRect selection() const;
  bool has_selection() const;
  void update_around_selection();

  QImage frozen_;
  QPixmap clear_;
  QPixmap dimmed_;
  QRect painted_;
  QPoint anchor_;
  QPoint current_;
  bool dragging_ = false;
  bool selected_ = false;
};

}  // namespace ravo::capture_tool
