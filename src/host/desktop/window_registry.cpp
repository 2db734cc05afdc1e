/*
 * Keeps two containers in step: an unlocked map for the GUI thread, and under the mutex a set
 * mirroring its keys.
 */
#include "window_registry.h"

namespace ravo {

bool WindowRegistry::add(const std::string& label, AppWindow* window) {
  // `emplace` leaves an existing entry alone, so a taken label returns before the set is touched
  // and both still hold the same labels.
  if (!windows_.emplace(label, window).second) return false;
  std::lock_guard lock(labels_mutex_);
  labels_.insert(label);
  return true;
}

void WindowRegistry::remove(const std::string& label) {
  windows_.erase(label);
  std::lock_guard lock(labels_mutex_);
  labels_.erase(label);
}

bool WindowRegistry::contains(const std::string& label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

AppWindow* WindowRegistry::find(const std::string& label) const {
  auto found = windows_.find(label);
  return found != windows_.end() ? found->second : nullptr;
}

std::vector<AppWindow*> WindowRegistry::all() const {
  std::vector<AppWindow*> out;
  out.reserve(windows_.size());
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

}  // namespace ravo
