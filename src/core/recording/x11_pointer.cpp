/*
 * Asks the X server once for the pointer, over a connection opened and closed within the call;
 * each failed step gives nothing.
 */
#include "recording/x11_pointer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace ravo::recording {

std::optional<std::pair<std::int32_t, std::int32_t>> x11_pointer_position() {
  if (std::getenv("DISPLAY") == nullptr) return std::nullopt;
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, &screen_number), &xcb_disconnect);
  // xcb_connect reports failure through a connection object in an error state, not a null pointer,
  // so the second test is the one that catches it.
  if (!connection || xcb_connection_has_error(connection.get())) return std::nullopt;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // The display's screen number, 1 for ":0.1", is how many roots to step over.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::nullopt;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), screens.data->root),
                              nullptr),
      &std::free);
  if (!reply) return std::nullopt;
  return std::pair<std::int32_t, std::int32_t>{reply->root_x, reply->root_y};
}

}  // namespace ravo::recording
