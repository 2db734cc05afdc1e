/*
 * Queries an X server through XCB and turns its answers into rectangles cut to the screen. connect
 * must come first: it opens the connection and stores the root window, the screen size and three
 * atoms, and the later queries read these stored values without refreshing them. active_window
 * finds a window id and passes it to frame_of, which climbs to the top-level window and corrects
 * its rectangle by the borders that extents reads. The geometry functions at the top need no
 * connection.
 */
#include "platform/x11_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace ravo {
namespace {

// XCB allocates replies with malloc and leaves them to the caller, so they are released with free,
// not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// The 0 (only_if_exists) makes the server create an unknown atom, so XCB_ATOM_NONE comes back only
// when the request itself fails.
std::uint32_t intern(xcb_connection_t* xcb, const char* name) {
  auto reply = own(xcb_intern_atom_reply(
      xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

}  // namespace

std::optional<ScreenRect> clip_to_screen(const ScreenRect& rect, std::uint32_t screen_width,
                                         std::uint32_t screen_height) {
  const std::int64_t left = std::clamp<std::int64_t>(rect.x, 0, screen_width);
  const std::int64_t top = std::clamp<std::int64_t>(rect.y, 0, screen_height);
  // Widened to 64 bits before adding, so a far edge beyond the 32-bit range cannot wrap. With x =
  // -50 and width 200 on a 1920 wide screen, left is 0 and right 150, leaving a width of 150.
  const std::int64_t right = std::clamp<std::int64_t>(std::int64_t{rect.x} + rect.width, 0, screen_width);
  const std::int64_t bottom = std::clamp<std::int64_t>(std::int64_t{rect.y} + rect.height, 0, screen_height);
  // A rectangle wholly outside has both edges clamped to the same border: x = 2000 on a 1920 wide
  // screen gives left = right = 1920.
  if (right <= left || bottom <= top) return std::nullopt;
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::optional<ScreenRect> grown_by(const ScreenRect& rect, const FrameExtents& extents) {
  // Signed 64-bit sums let negative extents go below zero instead of wrapping. Width 800 with left
  // and right at -26 gives 748, and x moves from 100 to 126.
  const std::int64_t width = std::int64_t{rect.width} + extents.left + extents.right;
  const std::int64_t height = std::int64_t{rect.height} + extents.top + extents.bottom;
  if (width <= 0 || height <= 0) return std::nullopt;
  return ScreenRect{rect.x - extents.left, rect.y - extents.top, static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height)};
}

std::optional<std::size_t> window_at(const std::vector<ScreenRect>& bottom_to_top, std::int32_t x,
                                     std::int32_t y) {
  // The test comes before the decrement, so the unsigned index still visits 0 and an empty list is
  // skipped.
  for (std::size_t i = bottom_to_top.size(); i-- > 0;) {
    if (bottom_to_top[i].contains(x, y)) return i;
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<X11Windows>, std::string> X11Windows::connect(
    std::optional<std::string> display) {
  int screen_number = 0;
  xcb_connection_t* xcb = xcb_connect(display ? display->c_str() : nullptr, &screen_number);
  // xcb_connect reports failure through the connection object, never as null, and even a failed
  // one must be disconnected.
  if (xcb_connection_has_error(xcb)) {
    xcb_disconnect(xcb);
    return std::unexpected(std::string("Cannot open the X display"));
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(xcb));
  // xcb_connect took the screen number from the display name: ":0.1" gives 1, so one step is made.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) {
    xcb_disconnect(xcb);
    return std::unexpected(std::string("The X display has no screen"));
  }
  // From here the destructor closes the connection; the error returns above have to do it
  // themselves.
  std::unique_ptr<X11Windows> windows(new X11Windows());
  windows->xcb_ = xcb;
  windows->root_ = roots.data->root;
  windows->width_ = roots.data->width_in_pixels;
  windows->height_ = roots.data->height_in_pixels;
  windows->net_active_window_ = intern(xcb, "_NET_ACTIVE_WINDOW");
  windows->net_frame_extents_ = intern(xcb, "_NET_FRAME_EXTENTS");
  windows->gtk_frame_extents_ = intern(xcb, "_GTK_FRAME_EXTENTS");
  return windows;
}

X11Windows::~X11Windows() {
  if (xcb_ != nullptr) xcb_disconnect(xcb_);
}

std::uint32_t X11Windows::screen_width() const { return width_; }
std::uint32_t X11Windows::screen_height() const { return height_; }

std::expected<std::vector<ScreenRect>, std::string> X11Windows::visible_windows() {
  auto tree = own(xcb_query_tree_reply(xcb_, xcb_query_tree(xcb_, root_), nullptr));
  if (!tree) return std::unexpected(std::string("Cannot read the window tree"));
  // Points into the reply, so tree has to outlive both loops. The server lists children in
  // stacking order, bottom first.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // All requests first, then all answers: one round trip for the whole list.
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometries;
  for (int i = 0; i < count; ++i) {
    attributes.push_back(xcb_get_window_attributes(xcb_, children[i]));
    geometries.push_back(xcb_get_geometry(xcb_, children[i]));
  }
  std::vector<ScreenRect> list;
  for (int i = 0; i < count; ++i) {
    // Both replies are collected before either is checked, so neither stays queued in the
    // connection when a window has vanished.
    auto attrs = own(xcb_get_window_attributes_reply(xcb_, attributes[i], nullptr));
    auto geometry = own(xcb_get_geometry_reply(xcb_, geometries[i], nullptr));
    if (!attrs || !geometry) continue;  // gone meanwhile
    if (attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->override_redirect ||
        attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    // X reports the size without the border but the position of the border's outer corner. Width
    // 300 with a border of 2 becomes 304, and x stays.
    const ScreenRect outer{geometry->x, geometry->y, geometry->width + 2u * geometry->border_width,
                           geometry->height + 2u * geometry->border_width};
    if (auto seen = clip_to_screen(outer, width_, height_)) list.push_back(*seen);
  }
  return list;
}

std::optional<FrameExtents> X11Windows::extents(std::uint32_t window, std::uint32_t atom) {
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  auto reply = own(xcb_get_property_reply(
      xcb_, xcb_get_property(xcb_, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  // The request counts in 32-bit units (4), the reply length in bytes (16). A property that is not
  // set comes back with format 0 and ends here too.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return FrameExtents{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
                      static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3])};
}

std::expected<ScreenRect, std::string> X11Windows::frame_of(std::uint32_t window) {
  // Up the tree to the child of the root: a reparenting manager's frame holds the decorations.
  std::uint32_t top = window;
  // The bound ends the climb even if the tree changes between the queries.
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = own(xcb_query_tree_reply(xcb_, xcb_query_tree(xcb_, top), nullptr));
    if (!tree) return std::unexpected(std::string("The window is gone"));
    if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) break;
    top = tree->parent;
  }
  // Geometry is relative to the parent, so only a child of the root gives root-window pixels.
  auto geometry = own(xcb_get_geometry_reply(xcb_, xcb_get_geometry(xcb_, top), nullptr));
  if (!geometry) return std::unexpected(std::string("The window is gone"));
  ScreenRect rect{geometry->x, geometry->y, geometry->width + 2u * geometry->border_width,
                  geometry->height + 2u * geometry->border_width};
  if (top == window) {
    // No frame window: a compositing manager draws the decorations it declares around the
    // window, and a toolkit that draws its own declares the invisible shadow to leave out.
    if (auto declared = extents(window, net_frame_extents_)) {
      // When the extents would leave nothing, the plain rectangle stays.
      if (auto grown = grown_by(rect, *declared)) rect = *grown;
    } else if (auto shadow = extents(window, gtk_frame_extents_)) {
      // Reached only when _NET_FRAME_EXTENTS cannot be read; one that reads as all zeros still
      // counts as declared. The signs are flipped because the shadow lies inside the window's own
      // rectangle.
      if (auto shrunk = grown_by(rect, {-shadow->left, -shadow->right, -shadow->top, -shadow->bottom}))
        rect = *shrunk;
    }
  }
  auto seen = clip_to_screen(rect, width_, height_);
  if (!seen) return std::unexpected(std::string("The window is not on the screen"));
  return *seen;
}

std::expected<ScreenRect, std::string> X11Windows::active_window() {
  std::uint32_t window = XCB_WINDOW_NONE;
  if (net_active_window_ != XCB_ATOM_NONE) {
    auto reply = own(xcb_get_property_reply(
        xcb_, xcb_get_property(xcb_, 0, root_, net_active_window_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
      window = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }
  }
  // Also taken when the property exists but holds no window.
  if (window == XCB_WINDOW_NONE) {
    // Without a manager that publishes it, the input focus is the nearest answer.
    auto focus = own(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
    // The values up to XCB_INPUT_FOCUS_POINTER_ROOT are focus modes (none, pointer root), not
    // window ids.
    if (focus && focus->focus != root_ && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT) window = focus->focus;
  }
  if (window == XCB_WINDOW_NONE || window == root_)
    return std::unexpected(std::string("No window has the focus"));
  // The focus may sit on a nested child; the climb in frame_of leads from there to its top-level
  // window.
  return frame_of(window);
}

}  // namespace ravo
