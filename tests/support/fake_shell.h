// A Shell that records what the core asked of it.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace ravo::testing {

class FakeShell : public Shell {
 public:
  std::set<std::string> windows;

  bool has_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    return windows.contains(label);
  }
  void set_activation_policy(ActivationPolicy policy) override {
    std::lock_guard lock(mutex_);
    policies_.push_back(policy);
  }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  std::vector<ActivationPolicy> policies() {
    std::lock_guard lock(mutex_);
    return policies_;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  std::mutex mutex_;
  std::vector<ActivationPolicy> policies_;
  std::vector<std::pair<std::string, Json>> events_;
  std::optional<int> exit_code_;
};

}  // namespace ravo::testing
