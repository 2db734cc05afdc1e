// Requests from the command line (handed over, or the program's own) wait until the main
// window's page listens to the core's events; before that an "open-editor" would reach no
// one. The page gives no signal of its own, so the first waiting editor it opens (its last
// start-up step, after it listens) stands for it, with a time limit in case it opens none.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace ravo {

class WindowRegistry;

class RequestGate : public QObject {
 public:
  explicit RequestGate(WindowRegistry& windows, std::chrono::milliseconds limit = std::chrono::seconds(15));

  // Runs `work` now when the page is ready, else once it is (or once the limit has passed).
  void when_ready(std::function<void()> work);

 private:
  void check();
  void open();

  WindowRegistry& windows_;
  bool ready_ = false;
  std::vector<std::function<void()>> waiting_;
  QTimer poll_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace ravo
