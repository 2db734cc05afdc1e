// Every menu choice of the application (tray menu and window menu) and every click on the
// tray icon arrive here, on the host's GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/program_config.h"
#include "platform/shell.h"

namespace ravo {

// region_text: a region whose text goes to the clipboard instead of the editor.
enum class TrayCaptureKind { region, fullscreen, window, region_text };

struct TrayClick {
  enum class Button { left, right, middle } button = Button::left;
  bool released = true;  // button up; presses, double clicks and moves come with false
  double x = 0;          // physical pixels, screen coordinates
  double y = 0;
};

class MenuHandler {
 public:
  // `start_capture` runs a tray capture on a thread of its own and returns at once.
  // The second argument is a delay in seconds (0 for none).
  using CaptureStarter = std::function<void(TrayCaptureKind, std::uint32_t)>;

  MenuHandler(Shell& shell, ProgramConfig program, CaptureStarter start_capture)
      : shell_(shell), program_(std::move(program)), start_capture_(std::move(start_capture)) {}

  void on_menu(const std::string& id);
  void on_tray_click(const TrayClick& click);

 private:
  void send(const std::string& event, const std::string& payload);

  Shell& shell_;
  ProgramConfig program_;
  CaptureStarter start_capture_;
};

}  // namespace ravo
