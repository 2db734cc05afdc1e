/*
 * Feeds argument lists to parse() and compares the whole resulting Invocation, or looks for a
 * telling part of the refusal's text. Small builder functions make the expected values, so a table
 * row reads much like the command line it stands for. The last test checks the usage, help and
 * version texts. Nothing is executed here: parsing only describes what is to be done.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace ravo::cli {
namespace {

// The arguments do not include the program's name, so an empty list stands for starting it with
// nothing after it.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  // Kept optional so that a row states either a result or a refusal; problem is looked at only in
  // the second case.
  std::optional<Invocation> parsed;  // none: refused
  const char* problem = "";          // part of the refusal's text
};

// Without this, GoogleTest would print a row as raw bytes, because it does not know the type.
void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.name; }

class CommandLineTest : public ::testing::TestWithParam<ParseCase> {};

// Equality covers every field the comparison of Invocation covers, so an option that leaks into an
// unrelated field fails the row too. Refusals are matched by a part of their text, which leaves
// the rest of the wording free to change.
TEST_P(CommandLineTest, ReadsTheArguments) {
  const ParseCase& c = GetParam();
  auto parsed = parse(c.args);
  if (c.parsed) {
    // Fatal, because reading the value of a refused parse on the next line would not be valid.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *c.parsed);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.problem), std::string::npos) << parsed.error();
  }
}

// A monitor number belongs to fullscreen here, and leaving it out differs from giving 0, which is
// a valid number. It must be plain digits that fit 32 unsigned bits: 4294967295 is taken, while
// 4294967296, "-1", "0x1" and " 1" are all refused with "needs a number". Both "--monitor 2" and
// "--monitor=0" are accepted, but giving the option twice is refused rather than letting the last
// one win.
Invocation capture(CaptureKind kind, std::optional<std::uint32_t> monitor = std::nullopt) {
  // Designated initialisers must follow the order in which Invocation declares its fields; those
  // not named keep their defaults, which parse() must leave alone.
  return {.action = Action::capture, .capture = kind, .monitor = monitor};
}
// Covers the steps without options. Rows with an area or a monitor spell out the Invocation. In an
// area X and Y may be negative, as in "-10,20,640,480", but width and height must be above zero,
// and exactly four numbers without blanks are needed. 3000000000 is refused because it exceeds a
// signed 32-bit number. An area and a monitor exclude each other, and stop takes no area.
Invocation record(RecordStep step) { return {.action = Action::record, .record = step}; }
// Files keep their order and their repeats: "b.png", "/tmp/a b.png", "b.png" stays three entries.
// After a first "--" everything is a file, so "-- -x.png --" gives the two names "-x.png" and
// "--", and "-- --to ftp" sets no destination. Before it, a leading dash means an option, except
// for a lone "-", which passes as a name.
Invocation upload(std::vector<std::string> files, std::optional<std::string> destination = std::nullopt) {
  // The destination may come before or after the files, and any text is accepted as its name here;
  // whether such a destination exists is not a question for the parser.
  return {.action = Action::upload, .files = std::move(files), .destination = std::move(destination)};
}
// For actions that take nothing further. The rows expect such an option to stand alone: "--help
// capture" is refused because of the extra word.
Invocation only(Action action) { return {.action = action}; }
// Reading text is a flag on a region capture, not an action of its own. With fullscreen it is
// refused, and adding --monitor to it brings the same "fullscreen only" refusal as for any region.
Invocation region_text() { return {.action = Action::capture, .capture = CaptureKind::region, .recognize_text = true}; }
// Takes exactly one file. A name with a leading dash needs "--" before it, "-" alone is passed on
// as it is, and any other option is refused with the same message as a missing file.
Invocation text(std::string file) { return {.action = Action::text, .files = {std::move(file)}}; }
// The add step follows the same one-file rule, with "--" in front of a name that starts with a
// dash. The row for "uploader list" sets no step at all, so list must be the default value of that
// field.
Invocation uploader_add(std::string file) {
  return {.action = Action::uploader, .uploader = UploaderStep::add, .files = {std::move(file)}};
}
// Remove takes a name and not a file, so it goes into its own field and files stays empty. The
// name is one argument, blanks and brackets included, as in "example.com (Images)".
Invocation uploader_remove(std::string name) {
  return {.action = Action::uploader, .uploader = UploaderStep::remove, .uploader_name = std::move(name)};
}

// Where options have a limit, rows sit on both sides of it: a delay of 600 is accepted and 601 is
// refused with "at most 600". A delay of 0 is kept as a given value and is not the same as no
// delay. Fractions and negative numbers are refused, and "--delayed=1" must not be taken for
// --delay merely because it begins alike. Names are case-sensitive, so "Fullscreen" is unknown.
// "--headless" counts only as the first argument; after "capture" it is read as a capture kind and
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        ParseCase{"nothing_runs", {}, only(Action::run)}, ParseCase{"help", {"--help"}, only(Action::help)},
        ParseCase{"help_short", {"-h"}, only(Action::help)},
        ParseCase{"version", {"--version"}, only(Action::version)},
        ParseCase{"version_short", {"-V"}, only(Action::version)},
        ParseCase{"headless", {"--headless"}, only(Action::headless)},
        ParseCase{"help_with_more", {"--help", "capture"}, std::nullopt, "unexpected argument 'capture'"},
        ParseCase{"capture_region", {"capture", "region"}, capture(CaptureKind::region)},
        ParseCase{"capture_fullscreen", {"capture", "fullscreen"}, capture(CaptureKind::fullscreen)},
        ParseCase{"monitor_separate",
                  {"capture", "fullscreen", "--monitor", "2"},
                  capture(CaptureKind::fullscreen, 2)},
        ParseCase{
            "monitor_joined", {"capture", "fullscreen", "--monitor=0"}, capture(CaptureKind::fullscreen, 0)},
        ParseCase{"monitor_largest",
                  {"capture", "fullscreen", "--monitor", "4294967295"},
                  capture(CaptureKind::fullscreen, 4294967295u)},
        ParseCase{"monitor_too_large",
                  {"capture", "fullscreen", "--monitor", "4294967296"},
                  std::nullopt,
                  "needs a number"},
        ParseCase{
            "monitor_negative", {"capture", "fullscreen", "--monitor", "-1"}, std::nullopt, "needs a number"},
        ParseCase{
            "monitor_hex", {"capture", "fullscreen", "--monitor", "0x1"}, std::nullopt, "needs a number"},
        ParseCase{
            "monitor_blank", {"capture", "fullscreen", "--monitor", " 1"}, std::nullopt, "needs a number"},
        ParseCase{"monitor_empty", {"capture", "fullscreen", "--monitor="}, std::nullopt, "needs a number"},
        ParseCase{"monitor_missing",
                  {"capture", "fullscreen", "--monitor"},
                  std::nullopt,
                  "--monitor needs a number"},
        ParseCase{"monitor_twice",
                  {"capture", "fullscreen", "--monitor", "1", "--monitor", "2"},
                  std::nullopt,
                  "twice"},
        ParseCase{
            "monitor_for_region", {"capture", "region", "--monitor", "1"}, std::nullopt, "fullscreen only"},
        ParseCase{"capture_nothing", {"capture"}, std::nullopt, "region, fullscreen or window"},
        ParseCase{"capture_unknown", {"capture", "windows"}, std::nullopt, "unknown capture kind 'windows'"},
        ParseCase{"window", {"capture", "window"}, capture(CaptureKind::window)},
        ParseCase{"window_active",
                  {"capture", "window", "--active"},
                  Invocation{.action = Action::capture, .capture = CaptureKind::window, .active = true}},
        ParseCase{"active_twice", {"capture", "window", "--active", "--active"}, std::nullopt, "twice"},
        ParseCase{"active_for_region", {"capture", "region", "--active"}, std::nullopt, "window only"},
        ParseCase{
            "monitor_for_window", {"capture", "window", "--monitor", "1"}, std::nullopt, "fullscreen only"},
        ParseCase{"delay_region",
                  {"capture", "region", "--delay", "3"},
                  Invocation{.action = Action::capture, .capture = CaptureKind::region, .delay = 3}},
        ParseCase{
            "delay_joined_with_monitor",
            {"capture", "fullscreen", "--delay=10", "--monitor", "1"},
            Invocation{
                .action = Action::capture, .capture = CaptureKind::fullscreen, .monitor = 1, .delay = 10}},
        ParseCase{"delay_window_active",
                  {"capture", "window", "--delay", "5", "--active"},
                  Invocation{
                      .action = Action::capture, .capture = CaptureKind::window, .active = true, .delay = 5}},
        ParseCase{"delay_zero",
                  {"capture", "region", "--delay", "0"},
                  Invocation{.action = Action::capture, .capture = CaptureKind::region, .delay = 0}},
        ParseCase{"delay_longest",
                  {"capture", "region", "--delay", "600"},
                  Invocation{.action = Action::capture, .capture = CaptureKind::region, .delay = 600}},
        ParseCase{"delay_too_long", {"capture", "region", "--delay", "601"}, std::nullopt, "at most 600"},
        ParseCase{"delay_fraction",
                  {"capture", "region", "--delay", "1.5"},
                  std::nullopt,
                  "--delay needs a number"},
        ParseCase{
            "delay_negative", {"capture", "region", "--delay=-3"}, std::nullopt, "--delay needs a number"},
        ParseCase{"delay_missing", {"capture", "window", "--delay"}, std::nullopt, "--delay needs a number"},
        ParseCase{
            "delay_twice", {"capture", "region", "--delay", "1", "--delay", "2"}, std::nullopt, "twice"},
        ParseCase{"pin", {"pin", "/c/a.png"}, Invocation{.action = Action::pin, .files = {"/c/a.png"}}},
        ParseCase{
            "pin_relative", {"pin", "shot.png"}, Invocation{.action = Action::pin, .files = {"shot.png"}}},
        ParseCase{
            "pin_dash_name", {"pin", "--", "-x.png"}, Invocation{.action = Action::pin, .files = {"-x.png"}}},
        ParseCase{"pin_nothing", {"pin"}, std::nullopt, "pin needs one image file"},
        ParseCase{"pin_option", {"pin", "--top"}, std::nullopt, "pin needs one image file"},
        ParseCase{"pin_empty", {"pin", ""}, std::nullopt, "pin needs one image file"},
        ParseCase{"pin_two", {"pin", "a.png", "b.png"}, std::nullopt, "unexpected argument 'b.png'"},
        ParseCase{"delay_prefix_is_not_delay",
                  {"capture", "region", "--delayed=1"},
                  std::nullopt,
                  "unexpected argument '--delayed=1'"},
        ParseCase{"capture_case", {"capture", "Fullscreen"}, std::nullopt, "unknown capture kind"},
        ParseCase{"capture_extra", {"capture", "region", "now"}, std::nullopt, "unexpected argument 'now'"},
        ParseCase{"record_start", {"record", "start"}, record(RecordStep::start)},
        ParseCase{"record_stop", {"record", "stop"}, record(RecordStep::stop)},
        ParseCase{"record_toggle", {"record", "toggle"}, record(RecordStep::toggle)},
        ParseCase{"record_pause", {"record", "pause"}, record(RecordStep::pause)},
        ParseCase{"record_resume", {"record", "resume"}, record(RecordStep::resume)},
        ParseCase{"record_nothing", {"record"}, std::nullopt, "start, stop, toggle, pause or resume"},
        ParseCase{"record_unknown", {"record", "halt"}, std::nullopt, "unknown record step 'halt'"},
        ParseCase{"record_extra", {"record", "stop", "now"}, std::nullopt, "unexpected argument"},
        ParseCase{"record_region",
                  {"record", "start", "--region", "-10,20,640,480"},
                  Invocation{.action = Action::record,
                             .record = RecordStep::start,
                             .record_region = Invocation::Area{-10, 20, 640, 480}}},
        ParseCase{"record_region_joined",
                  {"record", "toggle", "--region=0,0,2,2"},
                  Invocation{.action = Action::record,
                             .record = RecordStep::toggle,
                             .record_region = Invocation::Area{0, 0, 2, 2}}},
        ParseCase{"record_monitor",
                  {"record", "start", "--monitor", "1"},
                  Invocation{.action = Action::record, .monitor = 1, .record = RecordStep::start}},
        ParseCase{"record_region_short",
                  {"record", "start", "--region", "1,2,3"},
                  std::nullopt,
                  "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_extra",
                  {"record", "start", "--region", "1,2,3,4,5"},
                  std::nullopt,
                  "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_empty",
                  {"record", "start", "--region", "1,2,0,4"},
                  std::nullopt,
                  "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_negative_size",
                  {"record", "start", "--region", "1,2,-3,4"},
                  std::nullopt,
                  "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_blank",
                  {"record", "start", "--region", "1, 2,3,4"},
                  std::nullopt,
                  "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_missing", {"record", "start", "--region"}, std::nullopt, "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_too_far",
                  {"record", "start", "--region", "3000000000,0,10,10"},
                  std::nullopt,
                  "X,Y,WIDTH,HEIGHT"},
        ParseCase{"record_region_and_monitor",
                  {"record", "start", "--region", "0,0,10,10", "--monitor", "1"},
                  std::nullopt,
                  "exclude each other"},
        ParseCase{"record_stop_takes_no_region",
                  {"record", "stop", "--region", "0,0,10,10"},
                  std::nullopt,
                  "unexpected argument '--region'"},
        ParseCase{"upload_one", {"upload", "a.png"}, upload({"a.png"})},
        ParseCase{"upload_in_order",
                  {"upload", "b.png", "/tmp/a b.png", "b.png"},
                  upload({"b.png", "/tmp/a b.png", "b.png"})},
        ParseCase{
            "upload_dash_file_after_double_dash", {"upload", "--", "-x.png", "--"}, upload({"-x.png", "--"})},
        ParseCase{"upload_stdin_name", {"upload", "-"}, upload({"-"})},
        ParseCase{"upload_option", {"upload", "-x.png"}, std::nullopt, "unknown option '-x.png'"},
        ParseCase{"upload_nothing", {"upload"}, std::nullopt, "at least one file"},
        ParseCase{"upload_only_double_dash", {"upload", "--"}, std::nullopt, "at least one file"},
        ParseCase{"uploader_list", {"uploader", "list"}, Invocation{.action = Action::uploader}},
        ParseCase{"uploader_add", {"uploader", "add", "my host.sxcu"}, uploader_add("my host.sxcu")},
        ParseCase{"uploader_add_dash_file", {"uploader", "add", "--", "-x.sxcu"}, uploader_add("-x.sxcu")},
        ParseCase{"uploader_remove",
                  {"uploader", "remove", "example.com (Images)"},
                  uploader_remove("example.com (Images)")},
        ParseCase{"uploader_nothing", {"uploader"}, std::nullopt, "add, list or remove"},
        ParseCase{"uploader_unknown",
                  {"uploader", "import", "a.sxcu"},
                  std::nullopt,
                  "unknown uploader step 'import'"},
        ParseCase{"uploader_add_nothing", {"uploader", "add"}, std::nullopt, "needs one .sxcu file"},
        ParseCase{"uploader_add_option", {"uploader", "add", "-f"}, std::nullopt, "needs one .sxcu file"},
        ParseCase{"uploader_add_two",
                  {"uploader", "add", "a.sxcu", "b.sxcu"},
                  std::nullopt,
                  "unexpected argument 'b.sxcu'"},
        ParseCase{
            "uploader_remove_nothing", {"uploader", "remove"}, std::nullopt, "needs an uploader's name"},
        ParseCase{
            "uploader_list_extra", {"uploader", "list", "all"}, std::nullopt, "unexpected argument 'all'"},
        ParseCase{"upload_empty_name", {"upload", ""}, std::nullopt, "empty file name"},
        ParseCase{"upload_to", {"upload", "--to", "sftp", "a.png"}, upload({"a.png"}, "sftp")},
        ParseCase{"upload_to_after_files", {"upload", "a.png", "--to=my host"}, upload({"a.png"}, "my host")},
        ParseCase{"upload_to_is_a_file_after_double_dash",
                  {"upload", "--", "--to", "ftp"},
                  upload({"--to", "ftp"})},
        ParseCase{"upload_to_twice",
                  {"upload", "--to", "ftp", "--to=sftp", "a.png"},
                  std::nullopt,
                  "--to is given twice"},
        ParseCase{
            "upload_to_without_name", {"upload", "a.png", "--to"}, std::nullopt, "--to needs a destination"},
        ParseCase{"upload_to_empty", {"upload", "--to=", "a.png"}, std::nullopt, "--to needs a destination"},
        ParseCase{"upload_to_without_files", {"upload", "--to", "ftp"}, std::nullopt, "at least one file"},
        ParseCase{"unknown_command", {"screenshot"}, std::nullopt, "unknown command 'screenshot'"},
        ParseCase{"unknown_option", {"--verbose"}, std::nullopt, "unknown option '--verbose'"},
        ParseCase{"qt_option_is_not_ours", {"-platform", "offscreen"}, std::nullopt, "unknown option"},
        ParseCase{"headless_not_first", {"capture", "--headless"}, std::nullopt, "unknown capture kind"},
        ParseCase{"region_text", {"capture", "region", "--text"}, region_text()},
        ParseCase{"region_text_twice", {"capture", "region", "--text", "--text"}, std::nullopt, "--text is given twice"},
        ParseCase{"fullscreen_text", {"capture", "fullscreen", "--text"}, std::nullopt, "capture region only"},
        ParseCase{"region_text_monitor", {"capture", "region", "--text", "--monitor", "1"}, std::nullopt,
                  "fullscreen only"},
        ParseCase{"text_file", {"text", "shot.png"}, text("shot.png")},
        ParseCase{"text_dash_file", {"text", "--", "-shot.png"}, text("-shot.png")},
        ParseCase{"text_stdin_name", {"text", "-"}, text("-")},
        ParseCase{"text_nothing", {"text"}, std::nullopt, "text needs one picture file"},
        ParseCase{"text_empty", {"text", ""}, std::nullopt, "text needs one picture file"},
        ParseCase{"text_option", {"text", "--lang", "eng"}, std::nullopt, "text needs one picture file"},
        ParseCase{"text_two", {"text", "a.png", "b.png"}, std::nullopt, "unexpected argument 'b.png'"}),
    [](const auto& info) { return std::string(info.param.name); });

// These texts are printed for people, so the test fixes their shape and the presence of each form,
// not the full wording.
TEST(CommandLineTest, HelpAndVersionTexts) {
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // line begins with "usage: ravo ".
  EXPECT_EQ(usage_line().rfind("usage: ravo ", 0), 0u);
  EXPECT_EQ(usage_line().find('\n'), std::string::npos) << "one line";
  // The added newline makes sure the usage line stands whole on the first line of the help, with
  // nothing appended to it.
  EXPECT_EQ(help_text().rfind(usage_line() + "\n", 0), 0u) << "the help starts with the usage line";
  // Each entry must occur literally, brackets and capitals included. Changing how an option is
  // written in the help means changing it here too; a new command is not noticed until it is added
  // to this list.
  for (const char* word : {"capture region", "capture fullscreen", "--monitor N", "capture window [--active]",
                           "--delay SECONDS", "record start|stop|toggle", "upload [--to DESTINATION] FILE...",
                           "uploader add FILE", "capture region --text", "text FILE", "pin FILE", "--version",
                           "Exit status"}) {
    // The word is printed on failure, since the loop would otherwise not show which entry is
    // absent.
    EXPECT_NE(help_text().find(word), std::string::npos) << word;
  }
  // The expected version is a macro supplied to the test from outside, so a new release needs no
  // edit here. The text must match completely, with no newline at the end.
  EXPECT_EQ(version_line(), std::string("ravo ") + RAVO_TEST_VERSION);
}

}  // namespace
}  // namespace ravo::cli
