#include "platform/wayland/screen_cast.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/logger.h"
#include "platform/wayland/feed_watcher.h"
#include "platform/wayland/portal_client.h"
#include "platform/wayland/wayland_outputs.h"

namespace ravo::wayland {
namespace {

using namespace std::chrono_literals;

auto logger() { return logging::get("ravo::recording::wayland"); }

// The portal may show a chooser or ask the user: give a person time.
constexpr auto kAnswerTimeout = 120s;
constexpr std::chrono::milliseconds kFirstPictureTimeout = 15s;
// The feeder's frames go to its descriptor 3.
constexpr int kFramesFd = 3;
constexpr std::uint32_t kMonitorSource = 1;
constexpr std::uint32_t kCursorEmbedded = 2;

std::string refusal_text(const portal::Failure& failure) {
  switch (failure.kind) {
    case portal::Failure::Kind::cancelled:
      return "Screen recording was cancelled on the desktop";
    case portal::Failure::Kind::denied:
      return "The desktop refused to share the screen";
    case portal::Failure::Kind::ended:
      return "The desktop could not share the screen" +
             (failure.reason.empty() ? std::string() : ": " + failure.reason);
    default:
      return failure.message;
  }
}

// The threads that wait for a cast's GStreamer to end outlive the recording, and may end while
// the program exits. Exit waits a moment for them; one that ends later does not log, since exit
// has destroyed the loggers by then.
struct CastWatchers {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool exiting = false;
};
constexpr auto kExitPatience = 2s;

CastWatchers& cast_watchers() {
  static auto* const watchers = new CastWatchers();  // never destroyed: threads may outlive exit
  return *watchers;
}

void wait_for_cast_watchers() {
  CastWatchers& watchers = cast_watchers();
  std::unique_lock lock(watchers.mutex);
  watchers.ended.wait_for(lock, kExitPatience, [&] { return watchers.running == 0; });
  watchers.exiting = true;
}

void watcher_started() {
  // Registered after the loggers were made, so it runs before they are destroyed.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(wait_for_cast_watchers); });
  CastWatchers& watchers = cast_watchers();
  std::lock_guard lock(watchers.mutex);
  ++watchers.running;
}

// Runs `last_words` (closing and logging) unless the program is exiting, then counts the
// watcher as ended.
void watcher_ended(const std::function<void()>& last_words) {
  CastWatchers& watchers = cast_watchers();
  std::lock_guard lock(watchers.mutex);
  if (!watchers.exiting) last_words();
  --watchers.running;
  watchers.ended.notify_all();
}

}  // namespace

std::vector<std::string> feed_pipeline(std::uint32_t node_id, std::uint32_t width, std::uint32_t height) {
  // keepalive-time repeats the last picture of a still screen, so videorate has frames to fill
  // the 30 a second from; the frames leave as I420, the encoder's own format, which halves what
  // goes through the pipe and spares the encoder a conversion (in BT.601, the matrix the encoder
  // assumes for raw frames, as for the X11 road's); sync=false hands each on at once.
  return {"-q",
          "pipewiresrc",
          "fd=4",
          "path=" + std::to_string(node_id),
          "do-timestamp=true",
          "keepalive-time=100",
          "!",
          "videoconvert",
          "!",
          "videoscale",
          "!",
          "videorate",
          "!",
          "video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
              ",framerate=30/1,colorimetry=bt601",
          "!",
          "fdsink",
          "fd=3",
          "sync=false"};
}

std::expected<ScreenCastFeed, std::string> start_screen_cast() {
  auto connected = portal::Client::connect();
  if (!connected) return std::unexpected(connected.error());
  std::unique_ptr<portal::Client> client = std::move(*connected);
  if (!client->interface_version(portal::kScreenCast)) {
    return std::unexpected(std::string("The desktop portal offers no screen recording (ScreenCast)"));
  }

  portal::Options create{{"session_handle_token", client->new_token()}};
  auto session = client->request(portal::kScreenCast, "CreateSession", {}, create, kAnswerTimeout);
  if (!session) return std::unexpected(refusal_text(session.error()));
  auto handle_value = session->results.find("session_handle");
  if (handle_value == session->results.end() || !std::holds_alternative<std::string>(handle_value->second)) {
    return std::unexpected(std::string("The desktop portal gave no screen recording session"));
  }
  const std::string handle = std::get<std::string>(handle_value->second);
  // From here on every way out closes the session.
  struct Closer {
    portal::Client* client;
    std::string handle;
    bool keep = false;
    ~Closer() {
      if (!keep && client != nullptr) client->close_session(handle);
    }
  } closer{client.get(), handle};

  portal::Options select{{"types", kMonitorSource}, {"multiple", false}, {"cursor_mode", kCursorEmbedded}};
  auto selected = client->request(portal::kScreenCast, "SelectSources", {handle}, select, kAnswerTimeout);
  if (!selected && (selected.error().kind == portal::Failure::Kind::failed ||
                    selected.error().kind == portal::Failure::Kind::ended)) {
    // A portal without the embedded cursor refuses the option; ask again without it.
    select.erase("cursor_mode");
    selected = client->request(portal::kScreenCast, "SelectSources", {handle}, select, kAnswerTimeout);
  }
  if (!selected) return std::unexpected(refusal_text(selected.error()));
  auto started = client->request(portal::kScreenCast, "Start", {handle, ""}, {}, kAnswerTimeout);
  if (!started) return std::unexpected(refusal_text(started.error()));
  if (started->streams.empty()) return std::unexpected(std::string("The desktop portal shared no screen"));
  const portal::Stream stream = started->streams.front();

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (stream.size && stream.size->first > 0 && stream.size->second > 0) {
    width = static_cast<std::uint32_t>(stream.size->first);
    height = static_cast<std::uint32_t>(stream.size->second);
  } else if (auto outputs = list_outputs(); outputs && !outputs->empty()) {
    width = outputs->front().width.value_or(0);
    height = outputs->front().height.value_or(0);
  }
  // H.264 in 4:2:0 needs even sides.
  width &= ~std::uint32_t{1};
  height &= ~std::uint32_t{1};
  if (width == 0 || height == 0) return std::unexpected(std::string("The shared screen has no size"));

  auto remote = client->open_pipewire_remote(handle);
  if (!remote) return std::unexpected(remote.error());

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("Cannot make a pipe for the frames"));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Room for a few frames, so that the encoder's pauses do not stall the stream.
  ::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20);

  ProcessOptions options;
  options.err = Stdio::pipe;
  options.passed_fds = {write_end.get(), remote->get()};
  auto feeder = Process::start("gst-launch-1.0", feed_pipeline(stream.node_id, width, height), options);
  if (!feeder) return std::unexpected("Cannot start GStreamer (gst-launch-1.0): " + feeder.error());
  write_end.reset();
  remote->reset();

  // The recording counts from its first picture: the stream takes a moment to negotiate, and a
  // start that answered before would lose the first seconds.
  pollfd first{read_end.get(), POLLIN, 0};
  if (::poll(&first, 1, static_cast<int>(kFirstPictureTimeout.count())) <= 0 ||
      (first.revents & POLLIN) == 0) {
    feeder->kill(SIGKILL);
    feeder->wait();
    return std::unexpected(std::string("The screen cast delivered no picture"));
  }

  closer.keep = true;
  logger()->info("Screen cast started: PipeWire node {}, {}x{}", stream.node_id, width, height);
  watcher_started();
  auto end = std::make_shared<std::atomic<FeedEnd>>(FeedEnd::running);
  std::thread([client = std::move(client), handle, feeder = std::move(*feeder), end]() mutable {
    const FeedLimits limits;
    std::string errors;
    const FeedEnd verdict = watch_feed(feeder, kFramesFd, limits, *end, errors);
    const ExitStatus status = feeder.wait();
    // Skipped once the program exits: the portal ends the session with our bus connection.
    watcher_ended([&] {
      client->close_session(handle);
      if (verdict == FeedEnd::silent) {
        logger()->warn("Screen cast ended: no picture for {} s, the desktop no longer shares the screen",
                       std::chrono::duration_cast<std::chrono::seconds>(limits.silent).count());
        return;
      }
      if (verdict == FeedEnd::stalled) {
        logger()->warn(
            "Screen cast ended: the encoder took no frame for {} s (the disk or the encoder fell behind)",
            std::chrono::duration_cast<std::chrono::seconds>(limits.silent + limits.stalled).count());
        return;
      }
      if (status.success()) {
        logger()->info("Screen cast ended");
        return;
      }
      while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
      logger()->info("Screen cast ended (GStreamer {}): {}",
                     status.code ? "exit " + std::to_string(*status.code)
                                 : "signal " + std::to_string(status.signal.value_or(0)),
                     errors);
    });
  }).detach();
  return ScreenCastFeed{std::move(read_end), width, height, std::move(end)};
}

}  // namespace ravo::wayland
