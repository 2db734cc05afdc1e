/*
 * Marks or unmarks a window as absent from the task bar by speaking to the X server through Qt's
 * own connection. The server is asked whether the window is mapped, and that decides between
 * editing the property here and sending the window manager a request. The helpers wait for the
 * server's replies and free them, and turn a failed query into an empty or "none" result.
 */
#include "x11_taskbar.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ravo::x11 {
namespace {

// The 0 makes the server create an atom that does not exist yet, so `XCB_ATOM_NONE` means a failed
// request, not an unknown name.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  xcb_atom_t value = reply->atom;
  std::free(reply);
  return value;
}

// Reads up to 1024 units of four bytes. The value length is in bytes, so 12 bytes give three
// atoms; a missing property or one of another type gives an empty list.
std::vector<xcb_atom_t> read_states(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t wm_state) {
  std::vector<xcb_atom_t> states;
  auto cookie = xcb_get_property(connection, 0, window, wm_state, XCB_ATOM_ATOM, 0, 1024);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  if (reply == nullptr) return states;
  if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    auto* values = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    states.assign(values, values + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
  }
  std::free(reply);
  return states;
}

bool is_mapped(xcb_connection_t* connection, xcb_window_t window) {
  auto cookie = xcb_get_window_attributes(connection, window);
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(connection, cookie, nullptr);
  if (reply == nullptr) return false;
  // A window that is mapped under an unmapped parent is "unviewable" and counts as mapped here.
  bool mapped = reply->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(reply);
  return mapped;
}

xcb_window_t root_of(xcb_connection_t* connection, xcb_window_t window) {
  xcb_query_tree_reply_t* reply =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  if (reply == nullptr) return XCB_WINDOW_NONE;
  xcb_window_t root = reply->root;
  std::free(reply);
  return root;
}

}  // namespace

void set_skip_taskbar(QWidget* widget, bool skip) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // Without a native window yet there is nothing to mark; the window applies the state again
  // when its native window is created (or recreated, as Qt does when a web view joins it).
  if (x11 == nullptr || widget == nullptr || widget->internalWinId() == 0) return;
  xcb_connection_t* connection = x11->connection();
  const auto window = static_cast<xcb_window_t>(widget->internalWinId());
  const xcb_atom_t wm_state = atom(connection, "_NET_WM_STATE");
  const xcb_atom_t skip_taskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (wm_state == XCB_ATOM_NONE || skip_taskbar == XCB_ATOM_NONE) return;

  // Asked of the server: during a show event Qt already calls the widget visible, but the
  // window is not mapped yet, which is exactly when the property may still be written.
  if (!is_mapped(connection, window)) {
    std::vector<xcb_atom_t> states = read_states(connection, window, wm_state);
    // Removing before adding keeps the atom from appearing twice when the same state is applied
    // again.
    std::erase(states, skip_taskbar);
    if (skip) states.push_back(skip_taskbar);
    // Replaces the whole list, which is why the other states were read first; they would be lost
    // otherwise.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wm_state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
  } else {
    constexpr uint32_t kRemove = 0, kAdd = 1, kSourceApplication = 1;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = wm_state;
    message.data.data32[0] = skip ? kAdd : kRemove;
    message.data.data32[1] = skip_taskbar;
    message.data.data32[3] = kSourceApplication;
    // The message goes to the root window with the substructure masks because that is where a
    // window manager listens for such requests.
    xcb_send_event(connection, 0, root_of(connection, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  }
  // xcb buffers requests, so without the flush the change could wait until something else is sent.
  xcb_flush(connection);
}

}  // namespace ravo::x11
