// The small countdown of a delayed capture: the seconds left, in a corner of the screen under
// the pointer. It takes neither focus nor clicks, and it is gone from the screen a little
// before the capture, so that it never ends up in the picture.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

namespace ravo::capture_tool {

class Countdown : public QWidget {
  Q_OBJECT

 public:
  // `done` runs at `deadline`, the countdown already hidden.
  Countdown(std::chrono::steady_clock::time_point deadline, std::function<void()> done);
  void start();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tick();
  qint64 left_ms() const;

  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> done_;
  QTimer timer_;
  bool finished_ = false;
};

}  // namespace ravo::capture_tool
