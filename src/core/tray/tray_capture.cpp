/*
 * Takes a screenshot on a detached thread and passes the file either to the editor window or to
 * text recognition. The thread hides the program's windows, runs the capture tool, brings the
 * windows back and only then hands over the result. The shell is reached through the shared gate,
 * so once that is closed these steps are skipped. A cancelled or failed shot ends in a log line.
 */
#include "tray/tray_capture.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "app/logger.h"
#include "app/paths.h"
#include "capture/own_windows.h"
#include "capture/system_capture_tool.h"
#include "commands/text_commands.h"
#include "dispatch/program_events.h"
#include "text/uuid.h"
#include "text_recognition/text_recognizer.h"

namespace ravo {
namespace fs = std::filesystem;
namespace {

auto logger() { return logging::get("ravo::app::tray"); }

// A tool that reports success without leaving a file still counts as failed. The error code
// overload turns a file system error into "no file" instead of an exception, which would end the
// program if it escaped the thread.
bool captured(const std::vector<std::string>& args, const fs::path& path) {
  auto status = capture_tool::run(args);
  std::error_code error;
  return status && status->success() && fs::exists(path, error);
}

void announce(ShellGate& gate, const std::string& path) {
  gate.with_shell([&](Shell& shell) {
    // Without a main window nothing is announced, and the saved file stays where it is.
    if (!shell.has_window("main")) return;
    shell.emit(program_events::open_editor, Json(path));
    shell.show_window("main");
    shell.focus_window("main");
  });
}

// The program's shown windows leave the screen for the shot and come back after it.
class HiddenWindows {
 public:
  explicit HiddenWindows(ShellGate& gate) : gate_(gate) {
    // The destructor shows just the labels returned here, so a window that was already hidden
    // stays hidden.
    gate_.with_shell([this](Shell& shell) { labels_ = shell.hide_shown_windows(); });
    // Sleeps after the gate's lock is released, so closing the gate does not wait for it. A closed
    // gate leaves the list empty and skips the wait.
    if (!labels_.empty()) std::this_thread::sleep_for(OwnWindows::kSettle);
  }
  ~HiddenWindows() {
    // Takes the gate's lock, which is not recursive, so this object must not be destroyed inside a
    // with_shell call.
    gate_.with_shell([this](Shell& shell) {
      for (const std::string& label : labels_) shell.show_window(label);
    });
  }
  HiddenWindows(const HiddenWindows&) = delete;
  HiddenWindows& operator=(const HiddenWindows&) = delete;

 private:
  ShellGate& gate_;
  std::vector<std::string> labels_;
};
// Recognition runs on this thread, outside the gate, so that quitting never waits for it.
void recognize(ShellGate& gate, const fs::path& path) {
  auto text = recognize_text_in_file(path);
  if (!text) {
    logger()->error("Text recognition failed: {}", text.error());
    announce_recognition_error(text.error());
    return;
  }
  // If the gate closed during recognition, the text is dropped here.
  gate.with_shell([&](Shell& shell) { announce_recognized_text(shell, *text); });
}

void capture_thread(const std::shared_ptr<ShellGate>& gate, TrayCaptureKind kind, std::uint32_t delay,
                    const fs::path& path) {
  auto log = logger();
  const std::string text = paths::to_text(path);
  // Held in an optional so that reset() can bring the windows back at a chosen point; the early
  // returns below rely on the destructor for the same.
  std::optional<HiddenWindows> hidden(std::in_place, *gate);
  if (kind == TrayCaptureKind::region_text) {
    if (!captured(capture_tool::delayed(capture_tool::interactive_selection_args(path), delay), path)) {
      log->info("Region selection cancelled or failed");
      return;
    }
    log->info("Region screenshot for text recognition saved to: {}", text);
    // The user gets the windows back before recognition starts, however long that takes.
    hidden.reset();
    recognize(*gate, path);
    return;
  }
  if (kind == TrayCaptureKind::window) {
    if (!captured(capture_tool::delayed(capture_tool::window_pick_args(path), delay), path)) {
      log->info("Window capture cancelled or failed");
      return;
    }
    log->info("Window screenshot saved to: {}", text);
  } else if (kind == TrayCaptureKind::region) {
    if (!captured(capture_tool::delayed(capture_tool::interactive_selection_args(path), delay), path)) {
      log->info("Region selection cancelled or failed");
      return;
    }
    log->info("Region screenshot saved to: {}", text);
  } else {
    // Takes the main display for the remaining kind. With no selection to cancel, a failure here
    // is logged as an error.
    if (!captured(capture_tool::delayed(capture_tool::main_display_args(path), delay), path)) {
      log->error("Fullscreen screenshot failed");
      return;
    }
    log->info("Fullscreen screenshot saved to: {}", text);
  }
  // Back before the editor opens, so that the editor comes out on top.
  hidden.reset();
  announce(*gate, text);
}

}  // namespace

void start_tray_capture(std::shared_ptr<ShellGate> gate, TrayCaptureKind kind, std::uint32_t delay_seconds) {
  const fs::path dir = paths::capture_dir();
  std::error_code ignored;
  // A directory that could not be created shows up later as a failed capture, because captured()
  // finds no file.
  fs::create_directories(dir, ignored);
  const fs::path path = dir / (new_uuid_v4() + ".png");
  try {
    // std::thread keeps its own copies of the arguments, so the references in capture_thread stay
    // valid after this function returns, and the gate lives at least as long as the thread.
    std::thread(capture_thread, std::move(gate), kind, delay_seconds, path).detach();
  } catch (const std::system_error& e) {
    logger()->error("Failed to start capture thread: {}", e.what());
  }
}

}  // namespace ravo
