// The host's windows by label. Windows are added and removed on the GUI thread; `contains`
// may be asked from any thread (the core's commands ask it from workers) and answers from
// a locked copy of the labels, so it never waits for the GUI thread.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ravo {

class AppWindow;

class WindowRegistry {
 public:
  // False, and nothing added, when the label is taken.
  bool add(const std::string& label, AppWindow* window);
  void remove(const std::string& label);

  bool contains(const std::string& label) const;

  // GUI thread only.
  AppWindow* find(const std::string& label) const;
  std::vector<AppWindow*> all() const;

 private:
  std::map<std::string, AppWindow*> windows_;
  mutable std::mutex labels_mutex_;
  std::set<std::string> labels_;
};

}  // namespace ravo
