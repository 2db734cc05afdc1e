#include "countdown.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace ravo::capture_tool {
namespace {

// Time for the server (and a compositor) to take the countdown off the screen before the grab.
constexpr qint64 kHideAheadMs = 200;
constexpr int kSide = 72;
constexpr int kMargin = 24;

}  // namespace

Countdown::Countdown(std::chrono::steady_clock::time_point deadline, std::function<void()> done)
    : deadline_(deadline), done_(std::move(done)) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                 Qt::Tool | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
  setWindowTitle(QStringLiteral("ravo-screencapture countdown"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  setGeometry(area.right() - kSide - kMargin, area.top() + kMargin, kSide, kSide);
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, &Countdown::tick);
}

qint64 Countdown::left_ms() const {
  // Rounded up: the capture must not come a moment early.
  const auto left = deadline_ - std::chrono::steady_clock::now();
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

void Countdown::start() {
  if (left_ms() > kHideAheadMs) show();
  timer_.start();
  tick();
}

void Countdown::tick() {
  if (finished_) return;
  const qint64 left = left_ms();
  if (left <= kHideAheadMs && isVisible()) {
    hide();
    // Destroying the native window unmaps it now rather than at the next event loop turn.
    destroy();
  }
  if (left <= 0) {
    finished_ = true;
    timer_.stop();
    done_();
    return;
  }
  // Close to the end the timer's steps are too coarse: wait for exactly what is left.
  if (left < timer_.interval()) {
    timer_.stop();
    QTimer::singleShot(static_cast<int>(left), Qt::PreciseTimer, this, &Countdown::tick);
  }
  update();
}

void Countdown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(0x20, 0x20, 0x24));
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(kSide / 2);
  font.setBold(true);
  painter.setFont(font);
  const auto seconds =
      static_cast<int>(std::ceil(static_cast<double>(std::max<qint64>(left_ms(), 0)) / 1000.0));
  painter.drawText(rect(), Qt::AlignCenter, QString::number(std::max(seconds, 1)));
}

}  // namespace ravo::capture_tool
