#include "platform/screen_source.h"
#include "platform/x11_screen_source.h"

namespace ravo {

std::unique_ptr<ScreenSource> make_system_screen_source() { return std::make_unique<X11ScreenSource>(); }

}  // namespace ravo
