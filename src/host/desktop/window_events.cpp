/*
 * Maps the label `main` to hiding and any other label to closing; the region selector differs only
 * in being logged, on its close request and once destroyed.
 */
#include "window_events.h"

#include "app/logger.h"

namespace ravo::window_events {

CloseDecision close_requested(const std::string& label) {
  auto log = logging::get("ravo::app");
  if (label == "main") {
    log->info("Main window hidden (close intercepted)");
    return CloseDecision::hide;
  }
  if (label == "region-selector") log->info("Region selector window closing");
  return CloseDecision::close;
}

void destroyed(const std::string& label) {
  if (label == "region-selector") logging::get("ravo::app")->info("Region selector window destroyed");
}

}  // namespace ravo::window_events
