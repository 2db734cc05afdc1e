/*
 * Turns the program's arguments into one Invocation, or into a message that says what is wrong
 * with them, and holds the usage, help and version texts. `parse` looks at the first word and
 * passes the whole list to that command's parser, which reads its own words from index 1 on.
 * Parsing stops at the first problem, so a message names one mistake even when there are several.
 * Nothing is carried out here: file names and destinations are taken as text, without looking
 * whether they exist.
 */
#include "cli/command_line.h"

#include <charconv>
#include <climits>
#include <string_view>

#include "app/product.h"

namespace ravo::cli {
namespace {

using Args = std::vector<std::string>;

// Returns the bare std::unexpected, which converts to the expected type of whichever parser
// returns it.
std::unexpected<std::string> wrong(std::string problem) { return std::unexpected(std::move(problem)); }

// Digits only (no sign, no blanks, no radix prefix), within 32 bits.
std::optional<std::uint32_t> monitor_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // from_chars into an unsigned type takes neither a sign nor leading blanks. It stops at the
  // first character that is no digit, so "42x" leaves `end` short of the text's end and is
  // refused; 4294967296 is out of range and sets `error`.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kind must come first, since the options after it are checked against it: `capture --active
// window` fails with an unknown kind. The options themselves may follow in any order, each at most
// once.
std::expected<Invocation, std::string> parse_capture(const Args& args) {
  Invocation out{.action = Action::capture};
  if (args.size() < 2) return wrong("capture needs region, fullscreen or window");
  if (args[1] == "region") {
    out.capture = CaptureKind::region;
  } else if (args[1] == "fullscreen") {
    out.capture = CaptureKind::fullscreen;
  } else if (args[1] == "window") {
    out.capture = CaptureKind::window;
  } else {
    return wrong("unknown capture kind '" + args[1] + "'");
  }
  for (std::size_t i = 2; i < args.size(); ++i) {
    // A view of the argument itself, so it still names the option after `i` has moved on to the
    // value.
    std::string_view arg = args[i];
    if (arg == "--active") {
      if (out.capture != CaptureKind::window) return wrong("--active goes with capture window only");
      if (out.active) return wrong("--active is given twice");
      out.active = true;
      continue;
    }
    if (arg == "--text") {
      if (out.capture != CaptureKind::region) return wrong("--text goes with capture region only");
      if (out.recognize_text) return wrong("--text is given twice");
      out.recognize_text = true;
      continue;
    }
    // --monitor N and --delay SECONDS, each also as --name=value.
    std::string_view name;
    // Stays empty when neither option matches. `--monitor=` does match, with an empty value, and
    // so is reported as lacking a number and not as an unexpected argument.
    std::optional<std::string_view> value;
    for (std::string_view option : {std::string_view("--monitor"), std::string_view("--delay")}) {
      if (arg == option) {
        if (i + 1 == args.size()) return wrong(std::string(option) + " needs a number");
        name = option;
        // The next argument is the value whatever it looks like: `--delay --monitor` answers that
        // --delay needs a number, not '--monitor'. Moving `i` keeps the outer loop from reading
        // the value again.
        value = args[++i];
      } else if (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=') {
        // The "=" must directly follow the option's name: in "--monitor=2" it is at index 9 and
        // the value starts at 10, while "--monitors=2" has an "s" there and does not match.
        name = option;
        value = arg.substr(option.size() + 1);
      }
    }
    // `i` has not moved when no option matched, so it still points at the argument to report.
    if (!value) return wrong("unexpected argument '" + args[i] + "'");
    auto number = monitor_number(*value);
    if (!number) return wrong(std::string(name) + " needs a number, not '" + std::string(*value) + "'");
    // Handled ahead of the check on the kind below, because a delay goes with all three kinds.
    if (name == "--delay") {
      // Tests whether a delay is present, not whether it is above zero, so `--delay 0 --delay 5`
      // counts as given twice.
      if (out.delay) return wrong("--delay is given twice");
      if (*number > kMaxDelaySeconds)
        return wrong("--delay is at most " + std::to_string(kMaxDelaySeconds) + " seconds");
      out.delay = number;
      continue;
    }
    if (out.capture != CaptureKind::fullscreen) return wrong("--monitor goes with capture fullscreen only");
    if (out.monitor) return wrong("--monitor is given twice");
    out.monitor = number;
  }
  return out;
}

// "X,Y,WIDTH,HEIGHT": signed corner, sizes of at least one pixel.
std::optional<Invocation::Area> record_area(std::string_view text) {
  Invocation::Area area;
  // Read in 64 bits, so that a number too large for the 32-bit fields is still read exactly and
  // can be refused by the range checks.
  std::int64_t values[4];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // For "-10,20,300,200" each round reads a number and, for the first three, steps over the comma.
  // An empty place as in "1,,3,4", a blank or a plus sign stops from_chars without a number.
  for (int i = 0; i < 4; ++i) {
    auto [next, error] = std::from_chars(at, end, values[i], 10);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
    if (i < 3) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
  }
  // Refuses whatever follows the fourth number, such as a fifth value or a trailing comma.
  if (at != end) return std::nullopt;
  constexpr std::int64_t kMin = INT32_MIN, kMax = INT32_MAX;
  if (values[0] < kMin || values[0] > kMax || values[1] < kMin || values[1] > kMax) return std::nullopt;
  // The sizes share the corner's upper limit of 2147483647, although their unsigned type could
  // hold more.
  if (values[2] < 1 || values[2] > kMax || values[3] < 1 || values[3] > kMax) return std::nullopt;
  area.x = static_cast<std::int32_t>(values[0]);
  area.y = static_cast<std::int32_t>(values[1]);
  area.width = static_cast<std::uint32_t>(values[2]);
  area.height = static_cast<std::uint32_t>(values[3]);
  return area;
}

std::expected<Invocation, std::string> parse_record(const Args& args) {
  Invocation out{.action = Action::record};
  if (args.size() < 2) return wrong("record needs start, stop, toggle, pause or resume");
  if (args[1] == "start") {
    out.record = RecordStep::start;
  } else if (args[1] == "stop") {
    out.record = RecordStep::stop;
  } else if (args[1] == "toggle") {
    out.record = RecordStep::toggle;
  } else if (args[1] == "pause") {
    out.record = RecordStep::pause;
  } else if (args[1] == "resume") {
    out.record = RecordStep::resume;
  } else {
    return wrong("unknown record step '" + args[1] + "'");
  }
  // Only these two steps take options; after stop, pause or resume the loop refuses the first
  // further argument.
  const bool starts = out.record == RecordStep::start || out.record == RecordStep::toggle;
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!starts) return wrong("unexpected argument '" + args[i] + "'");
    // --name VALUE or --name=VALUE.
    auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
      // Call this only once `arg` is known to be `name` or to start with `name` and "=", since the
      // last line skips that one character unchecked. A missing value comes back as an empty text,
      // which both readers below refuse, so the message ends in ''. When the value is a separate
      // argument, `i` moves past it for the loop too.
      if (arg == name) {
        if (i + 1 == args.size()) return std::string_view();
        return std::string_view(args[++i]);
      }
      return arg.substr(name.size() + 1);
    };
    if (arg == "--region" || arg.starts_with("--region=")) {
      if (out.record_region) return wrong("--region is given twice");
      const auto value = value_of("--region");
      out.record_region = record_area(*value);
      // An empty optional means the text was malformed; returning at once keeps that from being
      // taken for an option that was not given.
      if (!out.record_region)
        return wrong("--region needs X,Y,WIDTH,HEIGHT, not '" + std::string(*value) + "'");
    } else if (arg == "--monitor" || arg.starts_with("--monitor=")) {
      if (out.monitor) return wrong("--monitor is given twice");
      const auto value = value_of("--monitor");
      out.monitor = monitor_number(*value);
      if (!out.monitor) return wrong("--monitor needs a number, not '" + std::string(*value) + "'");
    } else {
      return wrong("unexpected argument '" + args[i] + "'");
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (out.record_region && out.monitor) return wrong("--region and --monitor exclude each other");
  return out;
}

// Names that begin with "-" follow a "--".
std::expected<Invocation, std::string> parse_upload(const Args& args) {
  Invocation out{.action = Action::upload};
  // Set by the first "--", after which each argument is a file name: `upload -- --to` uploads a
  // file called "--to", and a second "--" is a name as well.
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && (arg == "--to" || arg.starts_with("--to="))) {
      if (out.destination) return wrong("--to is given twice");
      if (arg == "--to") {
        if (i + 1 == args.size()) return wrong("--to needs a destination");
        // The argument after --to is taken as it is, even one that begins with "-".
        out.destination = args[++i];
      } else {
        out.destination = arg.substr(std::string_view("--to=").size());
      }
      // Catches the empty value of both forms, `--to=` and `--to ""`.
      if (out.destination->empty()) return wrong("--to needs a destination");
    } else if (!options_ended && arg.starts_with("-") && arg != "-") {
      return wrong("unknown option '" + arg + "' (put -- before a file whose name begins with -)");
    } else if (arg.empty()) {
      return wrong("an empty file name");
    } else {
      // Files keep the order they were given in, and --to may stand before, between or after them.
      // A lone "-" also arrives here, as it does not count as an option.
      out.files.push_back(arg);
    }
  }
  // Reached by `upload` alone, and also by `upload --to ftp` or `upload --`, which name no file.
  if (out.files.empty()) return wrong("upload needs at least one file");
  return out;
}

std::expected<Invocation, std::string> parse_uploader(const Args& args) {
  Invocation out{.action = Action::uploader};
  if (args.size() < 2) return wrong("uploader needs add, list or remove");
  const std::string& step = args[1];
  if (step == "list") {
    if (args.size() > 2) return wrong("unexpected argument '" + args[2] + "'");
    out.uploader = UploaderStep::list;
    return out;
  }
  // With `list` handled above and other words refused here, `add` false can only mean remove.
  if (step != "add" && step != "remove") return wrong("unknown uploader step '" + step + "'");
  const bool add = step == "add";
  // As for upload: a file (or name) that begins with "-" follows a "--".
  std::size_t i = 2;
  // Skipping the "--" moves `i` to 3, and the next check uses that: with `i` still 2 a leading "-"
  // is refused, so `uploader add -x` fails and `uploader add -- -x` passes.
  if (i < args.size() && args[i] == "--") ++i;
  // The test for the end has to come first, because the others read args[i].
  if (i == args.size() || (i == 2 && args[i].starts_with("-") && args[i] != "-") || args[i].empty()) {
    return wrong(add ? "uploader add needs one .sxcu file" : "uploader remove needs an uploader's name");
  }
  if (i + 1 < args.size()) return wrong("unexpected argument '" + args[i + 1] + "'");
  out.uploader = add ? UploaderStep::add : UploaderStep::remove;
  // The one argument fills a different field for each step: a file to import for add, a name for
  // remove.
  if (add) {
    out.files.push_back(args[i]);
  } else {
    out.uploader_name = args[i];
  }
  return out;
}

// As for upload: a file whose name begins with "-" follows a "--".
std::expected<Invocation, std::string> parse_text(const Args& args) {
  Invocation out{.action = Action::text};
  std::size_t i = 1;
  if (i < args.size() && args[i] == "--") ++i;
  // `i` is still 1 only when no "--" was skipped, and then a leading "-" is refused, except for a
  // lone "-".
  if (i == args.size() || args[i].empty() || (i == 1 && args[i].starts_with("-") && args[i] != "-")) {
    return wrong("text needs one picture file");
  }
  if (i + 1 < args.size()) return wrong("unexpected argument '" + args[i + 1] + "'");
  out.files.push_back(args[i]);
  return out;
}

std::expected<Invocation, std::string> parse_pin(const Args& args) {
  Invocation out{.action = Action::pin};
  std::size_t i = 1;
  if (i < args.size() && args[i] == "--") ++i;
  // The same rule as in parse_text: `pin -- -a.png` is accepted, `pin -a.png` is not, and `pin --`
  // has no file left.
  if (i == args.size() || args[i].empty() || (i == 1 && args[i].starts_with("-") && args[i] != "-"))
    return wrong("pin needs one image file");
  if (i + 1 < args.size()) return wrong("unexpected argument '" + args[i + 1] + "'");
  out.files.push_back(args[i]);
  return out;
}

}  // namespace

// `args` must not include the program's own name, as args[0] is read as the command. An empty list
// is valid and gives a default Invocation.
std::expected<Invocation, std::string> parse(const Args& args) {
  if (args.empty()) return Invocation{};
  const std::string& first = args[0];
  // For options that stand by themselves: anything after them is an error, so `--version --help`
  // is refused.
  auto alone = [&](Action action) -> std::expected<Invocation, std::string> {
    if (args.size() > 1) return wrong("unexpected argument '" + args[1] + "'");
    return Invocation{.action = action};
  };
  if (first == "--help" || first == "-h") return alone(Action::help);
  if (first == "--version" || first == "-V") return alone(Action::version);
  if (first == "--headless") return alone(Action::headless);
  if (first == "capture") return parse_capture(args);
  if (first == "record") return parse_record(args);
  if (first == "upload") return parse_upload(args);
  if (first == "uploader") return parse_uploader(args);
  if (first == "text") return parse_text(args);
  if (first == "pin") return parse_pin(args);
  // Both endings refuse the word; the leading "-" only decides whether it is called an option or a
  // command.
  if (first.starts_with("-")) return wrong("unknown option '" + first + "'");
  return wrong("unknown command '" + first + "'");
}

// Also the first line of help_text, so a changed option has to be updated here and in the list
// there.
std::string usage_line() {
  return "usage: ravo [--help | --version | --headless | capture region [--text]|fullscreen [--monitor N]|window "
         "[--active] [--delay SECONDS] | "
         "record start [--region X,Y,WIDTH,HEIGHT | --monitor N]|stop|toggle|pause|resume | upload [--to "
         "DESTINATION] FILE... | "
         "uploader add FILE|list|remove NAME | text FILE | pin FILE]";
}

// Written by hand next to the parsers. The limit of 600 seconds is plain text here, while
// parse_capture takes it from kMaxDelaySeconds, so the two must be changed together.
std::string help_text() {
  return usage_line() + "\n\n" +
         "Takes screenshots and screen recordings and uploads them to your cloud account.\n"
         "One program runs per user session: a second `ravo` hands its request to the running one\n"
         "(and starts the program first when none runs).\n"
         "\n"
         "  ravo                          start, or show the running program's main window\n"
         "  ravo capture region           select an area and open it in the editor\n"
         "  ravo capture region --text    select an area, print its text and copy it\n"
         "  ravo capture fullscreen [--monitor N]\n"
         "                                capture the main screen (or monitor N) into the editor\n"
         "  ravo capture window [--active]\n"
         "                                click a window (or take the focused one) into the editor\n"
         "  ravo capture ... --delay SECONDS\n"
         "                                capture after a countdown of SECONDS (up to 600)\n"
         "  ravo record start|stop|toggle start or stop a screen recording; stop prints the file\n"
         "  ravo record start --region X,Y,WIDTH,HEIGHT | --monitor N\n"
         "                                record an area (screen pixels) or monitor N (without\n"
         "                                either, the monitor under the pointer)\n"
         "  ravo record pause|resume      pause or resume the recording\n"
         "  ravo upload [--to DESTINATION] FILE...\n"
         "                                upload the files, print one link per line; --to names\n"
         "                                ravo, ftp, sftp, dropbox or a custom uploader for this run\n"
         "  ravo uploader add FILE        import a custom uploader (.sxcu) and print its name\n"
         "  ravo uploader list            list the custom uploaders: name, kinds, address\n"
         "  ravo uploader remove NAME     remove a custom uploader\n"
         "  ravo text FILE                print the text in a picture and copy it\n"
         "  ravo pin FILE                 show the image above the other windows\n"
         "  ravo --headless               serve commands as JSON lines on standard input\n"
         "  ravo --version                print the version\n"
         "  ravo --help                   print this help\n"
         "\n"
         "Exit status: 0 done, 1 failed (the reason on standard error), 2 wrong arguments.\n";
}

std::string version_line() { return std::string("ravo ") + product::kVersion; }

}  // namespace ravo::cli
