#include "platform/screen_source.h"
#include "platform/x11_screen_source.h"
#ifdef RAVO_WAYLAND
#include "platform/wayland/portal_client.h"
#include "platform/wayland/portal_screen_source.h"
#endif

namespace ravo {

// Chosen once, at start: a Wayland session whose portal offers screenshots is read through
// the portal (a compositor shows X clients nothing of the screen); anything else is X11.
std::unique_ptr<ScreenSource> make_system_screen_source() {
#ifdef RAVO_WAYLAND
  if (portal::portal_road_available()) return std::make_unique<PortalScreenSource>();
#endif
  return std::make_unique<X11ScreenSource>();
}

}  // namespace ravo
