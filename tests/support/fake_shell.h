// A Shell that records what the core asked of it. Every event the core emits through it must be
// one that pages are refused to send each other: whatever test drives an emitter checks its
// event against the program's own list.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/program_events.h"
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
    if (!is_program_event(event))
      ADD_FAILURE() << "the program emits \"" << event << "\", which a page may send too";
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  // Window operations, recorded as "show main", "move main -230,25", "size main 660x270".
  std::expected<bool, std::string> is_window_visible(const std::string& label) override {
    std::lock_guard lock(mutex_);
    if (!windows.contains(label)) return std::unexpected(std::string("Window not found"));
    return visible.contains(label);
  }
  void show_window(const std::string& label) override {
    record("show " + label);
    std::lock_guard lock(mutex_);
    visible.insert(label);
  }
  void hide_window(const std::string& label) override {
    record("hide " + label);
    std::lock_guard lock(mutex_);
    visible.erase(label);
  }
  void focus_window(const std::string& label) override { record("focus " + label); }
  // Recorded as "hide shown main,editor" (the labels in order); with nothing shown there is
  // nothing to hide, and nothing is recorded.
  std::vector<std::string> hide_shown_windows() override {
    std::vector<std::string> hidden;
    {
      std::lock_guard lock(mutex_);
      hidden.assign(visible.begin(), visible.end());
      visible.clear();
    }
    if (hidden.empty()) return hidden;
    std::string call = "hide shown ";
    for (const std::string& label : hidden) call += (call.back() == ' ' ? "" : ",") + label;
    record(call);
    return hidden;
  }

  // Pins are recorded as "pin PATH"; a set refusal answers every pin.
  std::optional<std::string> pin_refusal;
  std::expected<void, std::string> pin_image(const std::string& path) override {
    record("pin " + path);
    std::lock_guard lock(mutex_);
    if (pin_refusal) return std::unexpected(*pin_refusal);
    return {};
  }
  void set_window_position(const std::string& label, std::int32_t x, std::int32_t y) override {
    record("move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void set_window_size(const std::string& label, std::uint32_t w, std::uint32_t h) override {
    record("size " + label + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  std::expected<void, std::string> popup_menu(const std::string& label,
                                              const std::vector<MenuItem>& items) override {
    std::lock_guard lock(mutex_);
    if (popup_error) return std::unexpected(*popup_error);
    popups_.emplace_back(label, items);
    return {};
  }

  std::optional<PixelRect> work_area_at(std::int32_t, std::int32_t) override { return work_area; }

  void set_tray_menu(const std::vector<MenuItem>& items) override {
    std::lock_guard lock(mutex_);
    tray_menus_.push_back(items);
  }

  std::expected<void, std::string> set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (clipboard_error) return std::unexpected(*clipboard_error);
    clipboard_.push_back(text);
    return {};
  }

  std::set<std::string> visible;
  std::optional<std::string> popup_error;
  std::optional<std::string> clipboard_error;
  // The free area of the screen under any point; none by default, as without screens.
  std::optional<PixelRect> work_area;

  std::vector<std::string> window_calls() {
    std::lock_guard lock(mutex_);
    return window_calls_;
  }
  std::vector<std::pair<std::string, std::vector<MenuItem>>> popups() {
    std::lock_guard lock(mutex_);
    return popups_;
  }
  // Every tray menu put in place, oldest first.
  std::vector<std::vector<MenuItem>> tray_menus() {
    std::lock_guard lock(mutex_);
    return tray_menus_;
  }

  std::vector<ActivationPolicy> policies() {
    std::lock_guard lock(mutex_);
    return policies_;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Every text put on the clipboard, oldest first.
  std::vector<std::string> clipboard() {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  void record(const std::string& call) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::string> window_calls_;
  std::vector<std::pair<std::string, std::vector<MenuItem>>> popups_;
  std::vector<std::vector<MenuItem>> tray_menus_;
  std::vector<std::string> clipboard_;
  std::vector<ActivationPolicy> policies_;
  std::vector<std::pair<std::string, Json>> events_;
  std::optional<int> exit_code_;
};

}  // namespace ravo::testing
