/*
 * Checks which failed invocations lead to a desktop notification, how its text is passed to
 * notify-send, and that a hanging notifier does not hold up the caller. The first two tests look
 * only at the values returned by failure_notice and notify_send_args. The fixture's tests call
 * notify_unattended_failure with a script in the place of notify-send and read back the runs that
 * the script recorded.
 */
#include "cli/failure_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fake_program.h"
#include "temp_home.h"

namespace ravo::cli {
namespace {
namespace fs = std::filesystem;

Invocation capture(CaptureKind kind) {
  Invocation request;
  request.action = Action::capture;
  request.capture = kind;
  return request;
}

Invocation record(RecordStep step) {
  Invocation request;
  request.action = Action::record;
  request.record = step;
  return request;
}

Invocation plain_run() { return Invocation{}; }

// Which failures deserve a notification, and with which title in each language.
TEST(FailureNotice, CapturesAndRecordingsOnlyAndNotTheUsersOwnCancel) {
  struct Case {
    const char* name;
    Invocation request;
    std::string reason;
    UiLanguage language;
    std::optional<std::string> title;  // none: no notification
  };
  const std::vector<Case> cases = {
      {"fullscreen", capture(CaptureKind::fullscreen), "Monitor 7 not found", UiLanguage::ru,
       "Снимок не сделан"},
      {"fullscreen in English", capture(CaptureKind::fullscreen), "Monitor 7 not found", UiLanguage::en,
       "The screenshot was not taken"},
      {"a region that failed otherwise", capture(CaptureKind::region),
       "the running program ended without an answer", UiLanguage::ru, "Снимок не сделан"},
      {"a region selection ended", capture(CaptureKind::region), "Region selection cancelled or failed",
       UiLanguage::ru, std::nullopt},
      {"record start", record(RecordStep::start), "the recording did not start", UiLanguage::ru,
       "Запись не удалась"},
      {"record stop", record(RecordStep::stop), "No recording in progress", UiLanguage::en,
       "The recording failed"},
      {"showing the window", plain_run(), "the program is quitting", UiLanguage::ru, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto notice = failure_notice(c.request, c.reason, c.language);
    // Compared before either optional is read, so that past this check both hold a title or
    // neither does. ASSERT leaves the whole test, so a mismatch here also skips the cases after
    // it.
    ASSERT_EQ(notice.has_value(), c.title.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->title, *c.title);
    EXPECT_EQ(notice->body, c.reason);
  }
}

TEST(FailureNotice, TheReasonReachesNotifySendAsTextNotMarkupNorOptions) {
  // The title starts with a dash and would be read as an option if it came before the "--". Only
  // the body is expected with its markup escaped; the title is passed on as it is.
  const auto args = notify_send_args({"-title", "<b>bad</b> & worse"});
  ASSERT_GE(args.size(), 3u);
  const auto separator = std::find(args.begin(), args.end(), "--");
  ASSERT_NE(separator, args.end());
  // Everything behind the separator is compared, so an option added after the title or body fails
  // here too.
  EXPECT_EQ(std::vector<std::string>(separator + 1, args.end()),
            (std::vector<std::string>{"-title", "&lt;b&gt;bad&lt;/b&gt; &amp; worse"}));
}

class UnattendedFailure : public ::testing::Test {
 protected:
  // Must stay declared before programs, whose initializer calls home.root(); members are built in
  // order of declaration and destroyed in reverse.
  testing::TempHome home;
  testing::FakePrograms programs{home.root() / "bin"};
};

// Shown exactly when a capture or recording failed and no terminal is there to read it.
TEST_F(UnattendedFailure, NotifiesOnlyWithoutATerminalAndOnlyOnFailure) {
  struct Case {
    const char* name;
    int status;
    bool terminal;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"failed, no terminal", 1, false, true},
      {"failed, in a terminal", 1, true, false},
      {"succeeded, no terminal", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home.root() / "bin" / "notify-send");
    programs.add("notify-send", programs.record_args("notify-send"));
    // Only the difference to this count is checked, so runs recorded in an earlier case do not
    // count for the present one.
    const auto before = programs.runs("notify-send").size();
    notify_unattended_failure(capture(CaptureKind::fullscreen), c.status, "Monitor 7 not found", c.terminal);
    const auto runs = programs.runs("notify-send");
    ASSERT_EQ(runs.size() - before, c.shown ? 1u : 0u);
    if (c.shown) EXPECT_EQ(runs.back().back(), "Monitor 7 not found");
  }
}

// A notification service that never answers must not hold the command line (and the key
// binding's process) until it does.
TEST_F(UnattendedFailure, ANotifierThatHangsIsGivenUp) {
  // With exec the sleep takes over the shell's process, so ending that one process leaves no sleep
  // behind.
  programs.add("notify-send", "exec sleep 60");
  const auto started = std::chrono::steady_clock::now();
  notify_unattended_failure(record(RecordStep::start), 1, "the recording did not start", false);
  // The bound is half of the notifier's 60 seconds: waiting for its end fails, while a slow
  // machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace ravo::cli
