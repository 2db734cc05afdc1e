/*
 * Reads monitors and screen pixels from an X server over one xcb connection that is opened on
 * first use, kept between calls and replaced once it has broken. Every public call takes the
 * mutex, blocks SIGPIPE, gets the connection and works on it, so the private helpers count on the
 * lock being held. A capture is cut to the root window, fetched through a shared memory segment if
 * one is ready or else over the socket, and converted to RGBA. With repeated use, a socket capture
 * also prepares the segment for the next one.
 */
#include "platform/x11_screen_source.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace ravo {
namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands out replies and errors as malloc'd memory that the caller must free. A null pointer
// stays null, so the result can be tested like the raw reply.
template <class T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

std::string connection_error_text(int code, const std::optional<std::string>& display) {
  // A display given explicitly wins over the environment. When neither names one, the code is not
  // looked at, which is why connect() can pass 0 for an unset DISPLAY.
  const char* env = std::getenv("DISPLAY");
  std::string name = display ? *display : (env != nullptr ? env : "");
  if (name.empty()) return "Cannot connect to the X display: DISPLAY is not set";
  std::string reason;
  switch (code) {
    case XCB_CONN_CLOSED_PARSE_ERR:
      reason = "the display name is not valid";
      break;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      reason = "the display has no such screen";
      break;
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      reason = "an extension is missing";
      break;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      reason = "out of memory";
      break;
    default:
      reason = "the X server cannot be reached";
      break;
  }
  return "Cannot connect to the X display \"" + name + "\": " + reason;
}

// How the server lays out a pixel of the root window.
struct PixelFormat {
  unsigned bits_per_pixel = 0;
  bool lsb_first = true;
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;

  // The common TrueColor layout, B G R X in memory, converted with a byte shuffle.
  bool is_bgrx() const {
    return bits_per_pixel == 32 && lsb_first == (std::endian::native == std::endian::little) &&
           red_mask == 0xFF0000 && green_mask == 0xFF00 && blue_mask == 0xFF;
  }
};

std::uint8_t extract(std::uint32_t pixel, std::uint32_t mask) {
  // Without this an empty mask would give a shift of 32, which is undefined for a 32-bit value.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: 1023 in a 10-bit channel becomes 1023 >> 2 = 255.
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  // Scale narrow channels (5 or 6 bits) so that full intensity stays 255.
  const std::uint32_t max = (1u << bits) - 1;
  // Adding max / 2 rounds to the nearest value: 16 in a 5-bit channel gives (4080 + 15) / 31 =
  // 132, and 31 gives exactly 255.
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Converts `rows` rows of server pixels (`stride` bytes apart) into RGBA at `out`.
void convert_rows(const std::uint8_t* in, std::size_t stride, std::uint32_t width, std::uint32_t rows,
                  const PixelFormat& format, std::uint8_t* out) {
  if (format.is_bgrx()) {
    // Four pixels at a time as 32-bit lanes: 0xXXRRGGBB becomes 0xFFBBGGRR, R G B A in memory.
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::uint8_t* src = in + y * stride;
      std::uint8_t* dst = out + std::size_t{y} * width * 4;
      std::size_t x = 0;
      for (; x + 4 <= width; x += 4) {
        Pixels4 p;
        // Copied in and out with memcpy because neither row needs to start on a 16-byte boundary.
        std::memcpy(&p, src + 4 * x, 16);
        // Red and blue trade places, green stays and the unused byte becomes full alpha:
        // 0x00112233 turns into 0xFF332211.
        p = ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16) | 0xFF000000u;
        std::memcpy(dst + 4 * x, &p, 16);
      }
      // The last one to three pixels of a row whose width is not a multiple of four; a full vector
      // here would run past the row.
      for (; x < width; ++x) {
        dst[4 * x + 0] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x + 0];
        dst[4 * x + 3] = 0xFF;
      }
    }
    return;
  }
  // The general road for every other layout: 2, 3 or 4 bytes a pixel, since connect() refuses
  // other sizes. Each pixel is put together byte by byte in the server's order, so the host's own
  // byte order plays no part.
  const unsigned bytes = format.bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = in + y * stride;
    std::uint8_t* dst = out + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, src += bytes, dst += 4) {
      std::uint32_t pixel = 0;
      for (unsigned b = 0; b < bytes; ++b) {
        // For a 2-byte pixel the first byte is shifted by 0 when the server sends the low byte
        // first, and by 8 when it sends the high byte first.
        const unsigned shift = format.lsb_first ? 8 * b : 8 * (bytes - 1 - b);
        pixel |= std::uint32_t{src[b]} << shift;
      }
      dst[0] = extract(pixel, format.red_mask);
      dst[1] = extract(pixel, format.green_mask);
      dst[2] = extract(pixel, format.blue_mask);
      dst[3] = 0xFF;
    }
  }
}

// Z-pixmap rows are padded to the server's scanline unit.
std::size_t padded_stride(std::uint32_t width, unsigned bits_per_pixel, unsigned scanline_pad) {
  // Rounded up in bits, then turned into bytes: 5 pixels of 24 bits are 120 bits, padded to 128
  // with a 32-bit unit, so a row takes 16 bytes rather than 15.
  const std::size_t bits = std::size_t{width} * bits_per_pixel;
  return (bits + scanline_pad - 1) / scanline_pad * scanline_pad / 8;
}

}  // namespace

// Owns the xcb connection and the segment attached through it. What is learned at connect time,
// such as the pixel format and the usable extensions, lives here too, so that replacing a broken
// connection resets all of it at once. `screen` points into the connection's setup data and is
// valid only as long as the connection is.
struct X11ScreenSource::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_screen_t* screen = nullptr;
  PixelFormat format;
  unsigned scanline_pad = 32;
  bool randr_monitors = false;
  // Once a shared memory step fails this goes false and stays so for the life of the connection;
  // captures then use the socket.
  bool shm_usable = false;

  // The shared segment the server writes frames into; grows to the largest monitor.
  int shm_id = -1;
  std::uint8_t* shm_address = nullptr;
  std::size_t shm_size = 0;
  xcb_shm_seg_t shm_segment = 0;
  // The segment has been written by the server once, so its pages exist on both sides.
  bool shm_warm = false;
  // Set while a throw-away image has been requested and its reply not yet read. Until then the
  // server may still be writing into the segment.
  std::optional<xcb_shm_get_image_cookie_t> warm_up;

  ~Connection() {
    // Before the disconnect, because giving up the segment may still read a reply and send a
    // detach on this connection.
    release_segment();
    if (xcb != nullptr) xcb_disconnect(xcb);
  }

  void release_segment() {
    // Waits for the pending image, so the segment is not taken away under the server's hands, and
    // frees a reply nobody else will collect.
    if (warm_up) {
      std::free(xcb_shm_get_image_reply(xcb, *warm_up, nullptr));
      warm_up.reset();
    }
    shm_warm = false;
    if (shm_address == nullptr) return;
    // On a broken connection there is no one to tell; only this process's own mapping is left to
    // undo.
    if (xcb != nullptr && !xcb_connection_has_error(xcb)) {
      xcb_shm_detach(xcb, shm_segment);
      xcb_flush(xcb);
    }
    shmdt(shm_address);
    shm_address = nullptr;
    shm_size = 0;
    shm_id = -1;
  }

  // Makes sure a segment of at least `size` bytes is attached on both sides. One that is large
  // enough is kept; otherwise the old one goes first, and its warm state with it, so a grown
  // segment has to be warmed up again. On failure no segment is left.
  bool ensure_segment(std::size_t size) {
    if (shm_address != nullptr && shm_size >= size) return true;
    release_segment();
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    xcb_shm_seg_t segment = xcb_generate_id(xcb);
    // The checked request waits for the server's answer. That settles the attach before the
    // segment is marked for removal below, and shows a server that cannot reach this machine's
    // shared memory.
    auto error =
        own(xcb_request_check(xcb, xcb_shm_attach_checked(xcb, segment, static_cast<std::uint32_t>(id), 0)));
    // Marked for removal now: the kernel frees it once both sides have detached, even if
    // this process dies without cleaning up.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      shmdt(address);
      return false;
    }
#ifdef MADV_POPULATE_WRITE
    // Faults in this process's side of the pages now instead of during a capture. The result is
    // ignored because it only saves time: pages not populated here are faulted in on first use.
    madvise(address, size, MADV_POPULATE_WRITE);
#endif
    shm_id = id;
    shm_address = static_cast<std::uint8_t*>(address);
    shm_size = size;
    shm_segment = segment;
    return true;
  }
};

X11ScreenSource::X11ScreenSource(Reuse reuse, std::optional<std::string> display)
    : reuse_(reuse), display_(std::move(display)) {}

X11ScreenSource::~X11ScreenSource() {
  ScopedSigpipeBlock no_sigpipe;
  // Reset by hand while the signal is still blocked: the members are destroyed only after this
  // body, and closing the connection may write to a server that has gone.
  connection_.reset();
}

// Returns the live connection or makes a new one. The new one is stored only once it is completely
// set up, so a failed attempt leaves none behind and the next call starts over. The pointer is
// good until a later call replaces the connection.
std::expected<X11ScreenSource::Connection*, std::string> X11ScreenSource::connect() {
  if (connection_ && !xcb_connection_has_error(connection_->xcb)) return connection_.get();
  connection_.reset();

  if (!display_) {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr || *env == '\0') return std::unexpected(connection_error_text(0, display_));
  }
  int screen_number = 0;
  auto connection = std::make_unique<Connection>();
  connection->xcb = xcb_connect(display_ ? display_->c_str() : nullptr, &screen_number);
  // xcb_connect returns an object even when it fails; the error is read from it, and the
  // destructor still has to disconnect it.
  if (int code = xcb_connection_has_error(connection->xcb)) {
    return std::unexpected(connection_error_text(code, display_));
  }
  const xcb_setup_t* setup = xcb_get_setup(connection->xcb);
  auto roots = xcb_setup_roots_iterator(setup);
  // The number comes from the display name: ":0.1" gives 1, so the iterator steps once to the
  // second screen.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return std::unexpected(connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN, display_));
  connection->screen = roots.data;

  PixelFormat& format = connection->format;
  format.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  // The root's depth does not tell how much room a pixel takes, since depth 24 is commonly stored
  // in 32 bits; the pixmap format of that depth says so, along with the row padding.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == connection->screen->root_depth) {
      format.bits_per_pixel = it.data->bits_per_pixel;
      connection->scanline_pad = it.data->scanline_pad;
    }
  }
  for (auto depths = xcb_screen_allowed_depths_iterator(connection->screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == connection->screen->root_visual) {
        format.red_mask = visuals.data->red_mask;
        format.green_mask = visuals.data->green_mask;
        format.blue_mask = visuals.data->blue_mask;
      }
    }
  }
  // Also catches a root depth or visual that was not found above, as the size or the mask is then
  // still 0.
  if ((format.bits_per_pixel != 16 && format.bits_per_pixel != 24 && format.bits_per_pixel != 32) ||
      format.red_mask == 0) {
    return std::unexpected("Unsupported screen format: depth " +
                           std::to_string(connection->screen->root_depth) + ", " +
                           std::to_string(format.bits_per_pixel) + " bits per pixel");
  }

  // Ask for both extensions at once; each answer arrives when it is read.
  auto randr_cookie = xcb_randr_query_version(connection->xcb, 1, 5);
  auto shm_cookie = xcb_shm_query_version(connection->xcb);
  if (auto version = own(xcb_randr_query_version_reply(connection->xcb, randr_cookie, nullptr))) {
    // RandR monitors came with 1.5: an answer of 1.4 leaves this false and 2.0 makes it true.
    connection->randr_monitors = version->major_version > 1 || version->minor_version >= 5;
  }
  connection->shm_usable = own(xcb_shm_query_version_reply(connection->xcb, shm_cookie, nullptr)) != nullptr;

  connection_ = std::move(connection);
  return connection_.get();
}

std::expected<std::vector<MonitorDescription>, std::string> X11ScreenSource::list_monitors(
    Connection& connection) {
  xcb_connection_t* xcb = connection.xcb;
  std::vector<MonitorDescription> list;
  if (connection.randr_monitors) {
    auto reply = own(
        xcb_randr_get_monitors_reply(xcb, xcb_randr_get_monitors(xcb, connection.screen->root, 1), nullptr));
    if (reply && xcb_randr_get_monitors_monitors_length(reply.get()) > 0) {
      // All names are requested while the monitors are walked and read afterwards, which costs one
      // round trip instead of one for each monitor. Both vectors grow together, so names[i]
      // belongs to list[i].
      std::vector<xcb_get_atom_name_cookie_t> names;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        MonitorDescription monitor;
        monitor.width = it.data->width;
        monitor.height = it.data->height;
        monitor.x = it.data->x;
        monitor.y = it.data->y;
        monitor.primary = it.data->primary != 0;
        list.push_back(monitor);
        names.push_back(xcb_get_atom_name(xcb, it.data->name));
      }
      // A name that cannot be read leaves only that monitor's name empty.
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (auto name = own(xcb_get_atom_name_reply(xcb, names[i], nullptr))) {
          list[i].name = std::string(xcb_get_atom_name_name(name.get()),
                                     static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
        }
      }
      return list;
    }
  }
  // A missing reply can also mean a dead server, which must not be passed off as a single monitor.
  if (xcb_connection_has_error(xcb))
    return std::unexpected(std::string("The connection to the X display broke"));
  // Without RandR monitors the screen is one monitor.
  MonitorDescription whole;
  whole.width = connection.screen->width_in_pixels;
  whole.height = connection.screen->height_in_pixels;
  whole.x = 0;
  whole.y = 0;
  whole.primary = true;
  list.push_back(whole);
  return list;
}

std::expected<std::vector<MonitorDescription>, std::string> X11ScreenSource::monitors() {
  std::lock_guard lock(mutex_);
  // libxcb writes with writev, so a server that has gone away would raise SIGPIPE.
  ScopedSigpipeBlock no_sigpipe;
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  return list_monitors(**connection);
}

std::expected<void, std::string> X11ScreenSource::capture(std::size_t monitor_index, RgbaFrame& frame) {
  std::lock_guard lock(mutex_);
  ScopedSigpipeBlock no_sigpipe;
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  Connection& connection = **connected;
  // Listed afresh under the same lock, so the index is checked against the layout as it is now,
  // not as it was when the caller last asked.
  auto monitors = list_monitors(connection);
  if (!monitors) return std::unexpected(monitors.error());
  if (monitor_index >= monitors->size()) {
    return std::unexpected("Monitor " + std::to_string(monitor_index) + " not found");
  }

  const MonitorDescription& monitor = (*monitors)[monitor_index];
  auto grabbed = grab_rect(connection, monitor.x.value_or(0), monitor.y.value_or(0),
                           monitor.width.value_or(0), monitor.height.value_or(0), frame);
  if (!grabbed) return std::unexpected(std::string("The monitor lies outside the screen"));
  return *grabbed;
}

std::expected<void, std::string> X11ScreenSource::capture_rect(std::int32_t x, std::int32_t y,
                                                               std::uint32_t width, std::uint32_t height,
                                                               RgbaFrame& frame) {
  std::lock_guard lock(mutex_);
  ScopedSigpipeBlock no_sigpipe;
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  auto grabbed = grab_rect(**connected, x, y, width, height, frame);
  if (!grabbed) return std::unexpected(std::string("The area lies outside the screen"));
  return *grabbed;
}

// The two layers of the result keep two cases apart: nullopt means nothing of the area is on the
// screen, which each caller words in its own way, while the inner error is a transfer that failed.
// On success the frame has the size of the visible part, which may be smaller than asked.
std::optional<std::expected<void, std::string>> X11ScreenSource::grab_rect(Connection& connection,
                                                                           std::int32_t x, std::int32_t y,
                                                                           std::uint32_t width,
                                                                           std::uint32_t height,
                                                                           RgbaFrame& frame) {
  // GetImage fails outright for an area outside the root window, so cut the area to it.
  const std::int64_t root_width = connection.screen->width_in_pixels;
  const std::int64_t root_height = connection.screen->height_in_pixels;
  const auto left = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, 0, root_width));
  const auto top = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, 0, root_height));
  // Added in 64 bits so that a large width cannot overflow. With x = -100 and a width of 500 on a
  // 1920 pixel root, left is 0 and right 400.
  const auto right =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{x} + width, 0, root_width));
  const auto bottom =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{y} + height, 0, root_height));
  if (right <= left || bottom <= top) return std::nullopt;
  const auto area_width = static_cast<std::uint32_t>(right - left);
  const auto area_height = static_cast<std::uint32_t>(bottom - top);

  const std::size_t stride =
      padded_stride(area_width, connection.format.bits_per_pixel, connection.scanline_pad);
  frame.width = area_width;
  frame.height = area_height;
  frame.pixels.resize(std::size_t{area_width} * area_height * 4);
  const Area area{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                  static_cast<std::uint16_t>(area_width), static_cast<std::uint16_t>(area_height), stride};

  // Has to come before the segment is judged or used: it waits for the server to finish writing
  // there and settles shm_warm.
  finish_warm_up(connection);
  // The segment may have been made for a smaller area. 1920x1080 at 4 bytes a pixel needs 7680 *
  // 1080 = 8294400 bytes; with less the capture takes the socket and the warm-up afterwards makes
  // a larger segment.
  if (connection.shm_warm && connection.shm_size >= stride * area_height) {
    if (grab_shared(connection, area, frame)) {
      last_used_shm_ = true;
      return std::expected<void, std::string>{};
    }
    // The capture itself is not lost: it goes on over the socket below, as do the later ones on
    // this connection.
    connection.shm_usable = false;
    connection.release_segment();
  }
  last_used_shm_ = false;
  if (auto grabbed = grab_over_socket(connection, area, frame); !grabbed) return grabbed;
  if (reuse_ == Reuse::repeated) start_warm_up(connection, area);
  return std::expected<void, std::string>{};
}

// The server writes a fresh segment's pages for the first time on its first image, and on
// some machines (virtual ones especially) that first touch costs more than ten plain
// transfers. So the first capture goes over the socket, and a throw-away image into the
// segment is requested right after it: the server does that work while this capture's PNG is
// being encoded, and the next capture finds the segment ready.
void X11ScreenSource::start_warm_up(Connection& connection, const Area& area) {
  if (!connection.shm_usable || !connection.ensure_segment(area.stride * area.height)) {
    connection.shm_usable = false;
    return;
  }
  connection.warm_up =
      xcb_shm_get_image(connection.xcb, connection.screen->root, area.x, area.y, area.width, area.height, ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, connection.shm_segment, 0);
  // xcb only queues the request. Without the flush it could sit in the buffer until the next
  // capture, which would then wait for the whole first touch.
  xcb_flush(connection.xcb);
}

// Blocks until the server has answered the throw-away image, if one is pending. Its pixels are out
// of date and are not used; what counts is that the pages have been written.
void X11ScreenSource::finish_warm_up(Connection& connection) {
  if (!connection.warm_up) return;
  auto reply = own(xcb_shm_get_image_reply(connection.xcb, *connection.warm_up, nullptr));
  connection.warm_up.reset();
  connection.shm_warm = reply != nullptr;
  if (!reply) {
    connection.shm_usable = false;
    connection.release_segment();
  }
}

bool X11ScreenSource::grab_shared(Connection& connection, const Area& area, RgbaFrame& frame) {
  auto cookie = xcb_shm_get_image(connection.xcb, connection.screen->root, area.x, area.y, area.width,
                                  area.height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.shm_segment, 0);
  // The pixels are in the segment and not in the reply, but the reply has to be awaited: it comes
  // once the server has written the image.
  auto reply = own(xcb_shm_get_image_reply(connection.xcb, cookie, nullptr));
  if (!reply) return false;
  convert_rows(connection.shm_address, area.stride, area.width, area.height, connection.format,
               frame.pixels.data());
  return true;
}

// Strips of about a megabyte, all requested before the first answer is read: the transfer
// streams, and each reply is small enough for the allocator to reuse the previous one's memory.
std::expected<void, std::string> X11ScreenSource::grab_over_socket(Connection& connection, const Area& area,
                                                                   RgbaFrame& frame) {
  xcb_connection_t* xcb = connection.xcb;
  // With rows of 7680 bytes a strip is 136 rows, so 1080 rows make seven strips of 136 and a last
  // one of 128. A row longer than a megabyte would give 0, and the loop below would never advance.
  const std::uint32_t strip =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>((1u << 20) / area.stride));
  std::vector<xcb_get_image_cookie_t> cookies;
  for (std::uint32_t y = 0; y < area.height; y += strip) {
    const std::uint32_t rows = std::min<std::uint32_t>(strip, area.height - y);
    cookies.push_back(xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.screen->root, area.x,
                                    static_cast<std::int16_t>(area.y + static_cast<std::int32_t>(y)),
                                    area.width, static_cast<std::uint16_t>(rows), ~0u));
  }
  std::string failure;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    // A null reply with an error set is a refusal by the server; a null reply without one means
    // the connection is gone. The error is owned separately, so it is freed on every way through
    // the loop.
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_get_image_reply(xcb, cookies[i], &error));
    auto owned_error = own(error);
    if (!failure.empty()) continue;  // the remaining replies are still read, and dropped
    const std::uint32_t y = static_cast<std::uint32_t>(i) * strip;
    const std::uint32_t rows = std::min<std::uint32_t>(strip, area.height - y);
    // convert_rows trusts its sizes, so a reply shorter than the strip must be stopped here or it
    // would be read past its end.
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < area.stride * rows) {
      failure = error != nullptr ? "The X server refused the screen image (error " +
                                       std::to_string(error->error_code) + ")"
                                 : std::string("The connection to the X display broke");
      continue;
    }
    // Strips land at their own row in the frame: the second, at row 136 of a 1920 pixel wide area,
    // starts at byte 136 * 1920 * 4 = 1044480.
    convert_rows(xcb_get_image_data(reply.get()), area.stride, area.width, rows, connection.format,
                 frame.pixels.data() + std::size_t{y} * area.width * 4);
  }
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace ravo
