#include "dispatch/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/logger.h"

namespace ravo {

namespace {
// A thread beyond the kept ones that has had nothing to do for this long ends.
constexpr auto kSpareIdleTime = std::chrono::seconds(20);
}  // namespace

struct WorkerPool::State {
  std::size_t kept;
  std::size_t limit;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable changed;  // a task ended or a thread ended
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool closed = false;
};

WorkerPool::WorkerPool(std::size_t kept, std::size_t limit)
    : state_(std::make_shared<State>()) {
  state_->kept = kept;
  state_->limit = limit < 1 ? 1 : limit;
}

WorkerPool::~WorkerPool() {
  close();
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->threads == 0; });
}

void WorkerPool::work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    while (state->queue.empty() && !state->closed) {
      ++state->idle;
      const bool woken =
          state->work_ready.wait_for(lock, kSpareIdleTime, [&] { return !state->queue.empty() || state->closed; });
      --state->idle;
      if (!woken && state->threads > state->kept) {
        --state->threads;
        state->changed.notify_all();
        return;
      }
    }
    if (state->queue.empty()) break;  // closed
    Task task = std::move(state->queue.front());
    state->queue.pop_front();
    ++state->running;
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before it counts as ended
    lock.lock();
    --state->running;
    state->changed.notify_all();
  }
  --state->threads;
  state->changed.notify_all();
}

bool WorkerPool::post(Task task) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  state_->queue.push_back(std::move(task));
  if (state_->queue.size() > state_->idle && state_->threads < state_->limit) {
    try {
      std::thread(work, state_).detach();
      ++state_->threads;
    } catch (const std::system_error& e) {
      // The task waits for a thread that is running already; with none at all it would wait
      // forever, which is the caller's to hear about.
      logging::get("ravo::dispatch")->error("Failed to start a worker thread: {}", e.what());
      if (state_->threads == 0) {
        state_->queue.pop_back();
        return false;
      }
    }
  }
  state_->work_ready.notify_one();
  return true;
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->queue.empty() && state_->running == 0; });
}

std::size_t WorkerPool::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->work_ready.notify_all();
  }
  // Destroyed outside the lock: a task's captures may do anything when they go.
  return dropped.size();
}

bool WorkerPool::wait_stopped(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline, [this] { return state_->threads == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace ravo
