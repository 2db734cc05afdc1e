/*
 * Holds work in a queue until a window labelled "editor-…" exists or the deadline, counted from
 * construction, has passed; a 100 ms poll looks for either, and the gate then stays open.
 */
#include "request_gate.h"

#include "app/logger.h"
#include "app_window.h"
#include "window_registry.h"

namespace ravo {

RequestGate::RequestGate(WindowRegistry& windows, std::chrono::milliseconds limit)
    : windows_(windows), deadline_(std::chrono::steady_clock::now() + limit) {
  poll_.setInterval(100);
  QObject::connect(&poll_, &QTimer::timeout, this, [this] { check(); });
}

void RequestGate::when_ready(std::function<void()> work) {
  if (ready_) {
    work();
    return;
  }
  waiting_.push_back(std::move(work));
  check();
  if (!ready_ && !poll_.isActive()) poll_.start();
}

void RequestGate::check() {
  for (AppWindow* window : windows_.all()) {
    if (window->label().rfind("editor-", 0) == 0) {
      open();
      return;
    }
  }
  if (std::chrono::steady_clock::now() >= deadline_) {
    logging::get("ravo::host::instance")->warn("The main page gave no sign of being ready; requests go on");
    open();
  }
}

void RequestGate::open() {
  ready_ = true;
  poll_.stop();
  // Taken out of the member first, so work that calls when_ready() again cannot disturb the loop.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& work : waiting) work();
}

}  // namespace ravo
