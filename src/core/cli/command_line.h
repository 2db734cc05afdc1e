// The program's command line: what `ravo …` asks for. Kept apart from both hosts so that the
// rules read in one place and a running program can read a request handed over to it with the
// same parser as its own start.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ravo::cli {

enum class Action { run, headless, help, version, capture, record, upload, uploader, text, pin };
enum class CaptureKind { region, fullscreen, window };
enum class RecordStep { start, stop, toggle, pause, resume };
enum class UploaderStep { list, add, remove };

struct Invocation {
  Action action = Action::run;
  CaptureKind capture = CaptureKind::fullscreen;
  std::optional<std::uint32_t> monitor{};  // capture fullscreen, record start
  bool active = false;                     // capture window --active: the focused window, unasked
  std::optional<std::uint32_t> delay{};    // capture --delay SECONDS
  RecordStep record = RecordStep::toggle;
  // record start (and toggle when it starts): an area in screen pixels; `monitor` above picks
  // a screen instead.
  struct Area {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const Area&) const = default;
  };
  std::optional<Area> record_region{};
  UploaderStep uploader = UploaderStep::list;
  std::string uploader_name{};       // uploader remove
  std::vector<std::string> files{};  // upload, in the order given; uploader add, pin: its one file
  // upload --to: the destination for this run instead of the settings' one ("ravo", "ftp",
  // "sftp", "dropbox" or a custom uploader's name).
  std::optional<std::string> destination{};
  // capture region --text: the region's text instead of the editor. text: files holds the one
  // picture to read.
  bool recognize_text = false;
  bool operator==(const Invocation&) const = default;
};

// The arguments after the program's name. The error is the problem in a few words, for
// "ravo: <problem>" above the usage line.
std::expected<Invocation, std::string> parse(const std::vector<std::string>& args);

// "usage: ravo …" on one line.
std::string usage_line();
// The whole --help text (ends with a newline).
std::string help_text();
// "ravo <version>".
std::string version_line();

// Status codes of the command line.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The longest --delay, in seconds.
inline constexpr std::uint32_t kMaxDelaySeconds = 600;

}  // namespace ravo::cli
