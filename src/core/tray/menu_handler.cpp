#include "tray/menu_handler.h"

#include <cmath>
#include <limits>

#include "app/logger.h"
#include "dispatch/program_events.h"
#include "platform/opener.h"
#include "tray/menus.h"
#include "tray/tray_placement.h"

namespace ravo {
namespace {

constexpr const char* kMain = "main";

auto logger() { return logging::get("ravo::app::menu"); }

// Truncated toward zero and held within a signed 32-bit integer.
std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (truncated >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(truncated);
}

}  // namespace

void MenuHandler::send(const std::string& event, const std::string& payload) {
  shell_.emit(event, Json(payload));
}

void MenuHandler::on_menu(const std::string& id) {
  auto log = logger();
  log->info("Tray menu event: {}", id);
  const bool has_main = shell_.has_window(kMain);

  if (id == "quit") {
    shell_.exit(0);
  } else if (id == "history") {
    log->info("Opening history from tray menu");
    if (has_main) send(program_events::tray_action, "history");
  } else if (id == "settings") {
    if (has_main) {
      shell_.hide_window(kMain);
      send(program_events::tray_action, "settings");
    }
  } else if (id == "show_window") {
    if (has_main) {
      shell_.show_window(kMain);
      shell_.focus_window(kMain);
    }
  } else if (id == "video_record") {
    log->info("Emitting video_record event");
    if (has_main) {
      shell_.show_window(kMain);
      shell_.focus_window(kMain);
      send(program_events::tray_action, "video_record");
    } else {
      log->info("Window not found!");
    }
  } else if (id == "screenshot_region") {
    log->info("Taking region screenshot");
    start_capture_(TrayCaptureKind::region, 0);
  } else if (id == "screenshot_fullscreen") {
    log->info("Taking fullscreen screenshot");
    start_capture_(TrayCaptureKind::fullscreen, 0);
  } else if (id == "screenshot_window") {
    log->info("Taking window screenshot");
    start_capture_(TrayCaptureKind::window, 0);
  } else if (id == "recognize_text") {
    log->info("Recognizing text in a region");
    start_capture_(TrayCaptureKind::region_text, 0);
  } else if (auto delayed = delayed_capture_of(id)) {
    log->info("Taking a screenshot after {} s", delayed->seconds);
    start_capture_(delayed->kind, delayed->seconds);
  } else if (id == "burger_settings") {
    log->info("Opening settings from burger menu");
    if (has_main) send(program_events::tray_action, "settings");
  } else if (id == "burger_profile") {
    log->info("Opening profile from burger menu");
    if (has_main) send(program_events::tray_action, "profile");
  } else if (id == "burger_history") {
    log->info("Opening history from burger menu");
    if (has_main) send(program_events::tray_action, "history");
  } else if (id == "burger_help") {
    log->info("Opening help from burger menu");
    if (auto opened = open_with_default_app(program_.help_base + "/help"); !opened) {
      log->error("Failed to open help URL: \"{}\"", opened.error());
    }
  } else if (id == "burger_quit") {
    log->info("Quitting from burger menu");
    shell_.exit(0);
  }
}

void MenuHandler::on_tray_click(const TrayClick& click) {
  if (click.button != TrayClick::Button::left || !click.released) return;
  if (!shell_.has_window(kMain)) return;
  auto visible = shell_.is_window_visible(kMain);
  if (visible && *visible) {
    shell_.hide_window(kMain);
    return;
  }
  // Under the click, kept inside the free area of the click's screen where the host knows it.
  const std::int32_t x = to_i32(click.x);
  const std::int32_t y = to_i32(click.y);
  if (auto area = shell_.work_area_at(x, y)) {
    const PixelPoint corner = place_tray_window({x, y}, 660, 270, area);
    shell_.set_window_position(kMain, to_i32(static_cast<double>(corner.x)),
                               to_i32(static_cast<double>(corner.y)));
  } else {
    shell_.set_window_position(kMain, to_i32(click.x - 330), to_i32(click.y + 5));
  }
  shell_.set_window_size(kMain, 660, 270);
  shell_.show_window(kMain);
  shell_.focus_window(kMain);
}

}  // namespace ravo
