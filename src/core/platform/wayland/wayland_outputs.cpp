/*
 * Lists the monitors by asking the compositor once and hanging up again. The registry callback
 * binds each wl_output it hears of and ties it to a record of its own; the output callbacks then
 * fill that record in while list_outputs waits in its round trips. Nothing outlives the call: the
 * records are copied out, the proxies and the connection are closed, and only then is a failed
 * round trip reported.
 */
#include "platform/wayland/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace ravo::wayland {
namespace {

// Held by unique_ptr in the listing because the listener keeps its address: the record must not
// move when the vector grows.
struct Output {
  wl_output* proxy = nullptr;
  std::uint32_t global = 0;
  MonitorDescription description;
};

struct Listing {
  std::vector<std::unique_ptr<Output>> outputs;
};

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                 const char*, const char*, std::int32_t) {
  auto* output = static_cast<Output*>(data);
  output->description.x = x;
  output->description.y = y;
}
void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  // A compositor may announce several modes for an output; only the current one gives the size. It
  // is taken as sent, not divided by the scale.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->description.width = static_cast<std::uint32_t>(width);
  output->description.height = static_cast<std::uint32_t>(height);
}
void on_done(void*, wl_output*) {}
void on_scale(void*, wl_output*, std::int32_t) {}
void on_name(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->description.name = std::string(name);
}
void on_description(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{on_geometry, on_mode, on_done, on_scale, on_name, on_description};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  if (std::strcmp(interface, wl_output_interface.name) != 0) return;
  auto* listing = static_cast<Listing*>(data);
  auto output = std::make_unique<Output>();
  output->global = name;
  // Capped at 4, the last version kOutputListener has callbacks for, and never above what the
  // compositor offers, which would be a protocol error.
  output->proxy = static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 4)));
  wl_output_add_listener(output->proxy, &kOutputListener, output.get());
  listing->outputs.push_back(std::move(output));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

std::expected<std::vector<MonitorDescription>, std::string> list_outputs() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return std::unexpected(std::string("Cannot connect to the Wayland display"));
  Listing listing;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &listing);
  // The first round trip announces the outputs, the second delivers their properties.
  const bool answered = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
  std::vector<MonitorDescription> monitors;
  for (std::size_t i = 0; i < listing.outputs.size(); ++i) {
    MonitorDescription description = listing.outputs[i]->description;
    description.primary = i == 0;
    monitors.push_back(description);
    // The release request exists from version 3 on; below that only the client's side of the proxy
    // can be destroyed.
    if (wl_output_get_version(listing.outputs[i]->proxy) >= 3) {
      wl_output_release(listing.outputs[i]->proxy);
    } else {
      wl_output_destroy(listing.outputs[i]->proxy);
    }
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::unexpected(std::string("The Wayland display went away"));
  return monitors;
}

}  // namespace ravo::wayland
