// Stand-in for the GPU that xdg-desktop-portal-wlr 0.7 wants before it starts a screen cast:
// a test-only LD_PRELOAD library for that backend process alone. The backend refuses every
// cast unless the compositor's screencopy frames announce a DMA-BUF format, which a compositor
// rendering in software (no GPU) never does. This library watches each screencopy frame's
// events and, where a frame announced its shared-memory buffer but no DMA-BUF format,
// announces a placeholder DMA-BUF format of the same size just before "buffer_done". Without
// a GPU device the backend cannot allocate DMA-BUFs, so the stream it then negotiates is the
// shared-memory one: the frames are the compositor's real ones.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client-core.h>

// zwlr_screencopy_frame_v1 events, in protocol order (version 3).
struct frame_listener {
  void (*buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*flags)(void *, struct wl_proxy *, uint32_t);
  void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
  void (*failed)(void *, struct wl_proxy *);
  void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*linux_dmabuf)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
  void (*buffer_done)(void *, struct wl_proxy *);
};

struct wrapped_frame {
  const struct frame_listener *original;
  void *data;
  int dmabuf_announced;
  uint32_t width;
  uint32_t height;
};

#define PLACEHOLDER_FORMAT 0x34325258u /* DRM_FORMAT_XRGB8888 */

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
  struct wrapped_frame *w = data;
  w->width = width;
  w->height = height;
  if (w->original->buffer) w->original->buffer(w->data, frame, format, width, height, stride);
}
static void on_flags(void *data, struct wl_proxy *frame, uint32_t flags) {
  struct wrapped_frame *w = data;
  if (w->original->flags) w->original->flags(w->data, frame, flags);
}
static void on_ready(void *data, struct wl_proxy *frame, uint32_t hi, uint32_t lo, uint32_t nsec) {
  struct wrapped_frame *w = data;
  if (w->original->ready) w->original->ready(w->data, frame, hi, lo, nsec);
  free(w);  // "ready" and "failed" are a frame's last events
}
static void on_failed(void *data, struct wl_proxy *frame) {
  struct wrapped_frame *w = data;
  if (w->original->failed) w->original->failed(w->data, frame);
  free(w);
}
static void on_damage(void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  struct wrapped_frame *w = data;
  if (w->original->damage) w->original->damage(w->data, frame, x, y, width, height);
}
static void on_linux_dmabuf(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width, uint32_t height) {
  struct wrapped_frame *w = data;
  w->dmabuf_announced = 1;
  if (w->original->linux_dmabuf) w->original->linux_dmabuf(w->data, frame, format, width, height);
}
static void on_buffer_done(void *data, struct wl_proxy *frame) {
  struct wrapped_frame *w = data;
  if (!w->dmabuf_announced && w->original->linux_dmabuf) {
    w->original->linux_dmabuf(w->data, frame, PLACEHOLDER_FORMAT, w->width, w->height);
  }
  if (w->original->buffer_done) w->original->buffer_done(w->data, frame);
}

static const struct frame_listener wrapper_listener = {
    on_buffer, on_flags, on_ready, on_failed, on_damage, on_linux_dmabuf, on_buffer_done,
};

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
  static int (*real)(struct wl_proxy *, void (**)(void), void *);
  if (!real) real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0) return real(proxy, implementation, data);
  // One small record a frame, freed after the frame's last event.
  struct wrapped_frame *w = calloc(1, sizeof *w);
  if (!w) return real(proxy, implementation, data);
  w->original = (const struct frame_listener *)implementation;
  w->data = data;
  return real(proxy, (void (**)(void))&wrapper_listener, w);
}
