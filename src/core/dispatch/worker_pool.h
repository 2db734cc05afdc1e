// The threads that run command bodies. Most commands block on something outside the program
// (the network, a user making a selection), so a fixed set of threads would let a few slow
// commands hold up every quick one. This pool starts another thread whenever a task arrives and
// no thread is idle (up to a limit far beyond what pages ask for at once); threads beyond the
// first few end after a while without work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace ravo {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // `kept` threads stay once started; up to `limit` run at once.
  explicit WorkerPool(std::size_t kept = 4, std::size_t limit = 256);
  // Takes no more tasks, drops the queued ones and waits for the running ones to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, with the task dropped, once the pool is closed.
  bool post(Task task);
  // Waits until nothing is queued or running; the pool stays open.
  void wait_idle();
  // Takes no more tasks and drops the queued ones (answering nobody); running tasks go on.
  // Returns how many were dropped.
  std::size_t close();
  // Waits for the running tasks until `deadline`; true when every thread has ended.
  bool wait_stopped(std::chrono::steady_clock::time_point deadline);

  // Threads started and not yet ended (for tests and logs).
  std::size_t threads() const;

 private:
  struct State;
  static void work(std::shared_ptr<State> state);
  // Threads hold the state too, so one that is still ending after the pool is gone is safe.
  std::shared_ptr<State> state_;
};

}  // namespace ravo
