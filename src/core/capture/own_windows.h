// Captures never show the program itself: its windows leave the screen before the shot and
// come back after it, those that were shown and no others.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace ravo {

class Shell;

class OwnWindows {
 public:
  // How long a compositor is given to draw the screen without the windows just hidden.
  static constexpr std::chrono::milliseconds kSettle{300};

  explicit OwnWindows(Shell& shell, std::chrono::milliseconds settle = kSettle)
      : shell_(shell), settle_(settle) {}

  // Captures may overlap: the first hides, the last shows again.
  void hide_for_capture();
  void capture_done();

  // One capture's span: hidden while it lives.
  class Hidden {
   public:
    explicit Hidden(OwnWindows& windows) : windows_(windows) { windows_.hide_for_capture(); }
    ~Hidden() { windows_.capture_done(); }
    Hidden(const Hidden&) = delete;
    Hidden& operator=(const Hidden&) = delete;

   private:
    OwnWindows& windows_;
  };

 private:
  Shell& shell_;
  std::chrono::milliseconds settle_;
  std::mutex mutex_;
  int captures_ = 0;
  std::vector<std::string> hidden_;
};

}  // namespace ravo
