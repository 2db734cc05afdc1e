/*
 * Checks how a command name and its JSON arguments become one answer, and how the worker pool
 * behind the dispatcher shares out its threads. A registered command works in two steps: an outer
 * function decodes the arguments and returns a body, which then runs on the calling thread or on
 * the pool. The dispatcher tests share a fixture holding a pool and a few small commands. The pool
 * tests build their own pools and use promises to hold tasks still, so that queueing, closing and
 * the thread limit can be observed at known moments.
 */
#include "dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "describe.h"
#include "dispatch/cancellation.h"

namespace ravo {
namespace {

// Runs one invocation and waits for its single answer.
CommandResult call(const Dispatcher& dispatcher, const std::string& name, const Json& args) {
  // The name must be registered, because the wait below ends only when the callback fills this
  // promise.
  std::promise<CommandResult> answer;
  int replies = 0;
  bool known = dispatcher.dispatch(name, args, [&](CommandResult result) {
    // Counted before the promise is set: setting it synchronizes with get(), so the waiting thread
    // can read this plain int without a lock. A second answer would make set_value throw.
    ++replies;
    answer.set_value(std::move(result));
  });
  EXPECT_TRUE(known) << name;
  CommandResult result = answer.get_future().get();
  EXPECT_EQ(replies, 1);
  return result;
}

// Lets the case tables put expected errors beside plain Json values, as both convert to
// CommandResult.
CommandResult err(const std::string& text) { return std::unexpected(text); }

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.add("echo_u32", Runs::task, [](const Args& a) -> CommandBody {
      auto v = a.required<std::uint32_t>("value");
      return [v]() -> CommandResult { return v; };
    });
    dispatcher.add("optional_u32", Runs::task, [](const Args& a) -> CommandBody {
      auto v = a.optional<std::uint32_t>("monitorId");
      return [v]() -> CommandResult { return v ? Json(*v) : Json("none"); };
    });
    // The body counts its own runs, so a test can tell a rejection during decoding from a failure
    // inside the body.
    dispatcher.add("two_args", Runs::task, [this](const Args& a) -> CommandBody {
      auto text = a.required<std::string>("filePath");
      auto flag = a.required<bool>("withAudio");
      return [this, text, flag]() -> CommandResult {
        ++bodies_run;
        return Json::array({text, flag});
      };
    });
    // Answers the id of the thread that ran the body, which shows whether an inline command stayed
    // on the caller's thread.
    dispatcher.add("where", Runs::inline_, [](const Args&) -> CommandBody {
      return []() -> CommandResult {
        std::ostringstream id;
        id << std::this_thread::get_id();
        return id.str();
      };
    });
    dispatcher.add("fails", Runs::task, [](const Args&) -> CommandBody {
      return []() -> CommandResult { return std::unexpected(std::string("Unknown permission type: network")); };
    });
  }

  // Declared before the dispatcher, which is constructed from it. Members are destroyed in reverse
  // order, so the dispatcher goes first.
  WorkerPool pool{2};
  Dispatcher dispatcher{pool};
  // Atomic because the bodies increment it on pool threads while the test thread reads it.
  std::atomic<int> bodies_run{0};
};

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  // Differences in case, surrounding spaces and the empty name must all miss. For an unknown name
  // dispatch returns false and drops the callback uncalled, so the caller has to produce the error
  // itself.
  for (const char* name : {"Echo_u32", "echo_u32 ", " echo_u32", "ECHO_U32", ""}) {
    bool answered = false;
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [&](CommandResult) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(command_not_found("Get_Settings"), "Command Get_Settings not found");
}

struct ArgCase {
  std::string command;
  Json args;
  CommandResult expected;
};

// Takes the parameter through WithParamInterface because DispatcherTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class DispatcherArgsTest : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(DispatcherArgsTest, DecodesOrRejects) {
  const ArgCase& c = GetParam();
  EXPECT_EQ(testing::describe(call(dispatcher, c.command, c.args)), testing::describe(c.expected)) << c.args.dump();
}


// The u32 rows sit on both sides of the range: 4294967295 (2^32 - 1) passes, while 4294967296 and
// -1 are invalid values. A string, a fraction or null is an invalid type instead. An optional
// argument treats null like a missing key, but still rejects a wrong type or range. Unknown extra
// keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherArgsTest,
    ::testing::Values(
        ArgCase{"echo_u32", {{"value", 7}, {"extra", "ignored"}}, Json(7)},
        ArgCase{"echo_u32", {{"value", 4294967295u}}, Json(4294967295u)},
        ArgCase{"echo_u32", Json::object(),
                err("invalid args `value` for command `echo_u32`: command echo_u32 missing required key value")},
        ArgCase{"echo_u32", {{"value", -1}},
                err("invalid args `value` for command `echo_u32`: invalid value: integer `-1`, expected u32")},
        ArgCase{"echo_u32", {{"value", 4294967296u}},
                err("invalid args `value` for command `echo_u32`: invalid value: integer `4294967296`, expected u32")},
        ArgCase{"echo_u32", {{"value", "1"}},
                err("invalid args `value` for command `echo_u32`: invalid type: string \"1\", expected u32")},
        ArgCase{"echo_u32", {{"value", 1.5}},
                err("invalid args `value` for command `echo_u32`: invalid type: floating point `1.5`, expected u32")},
        ArgCase{"echo_u32", {{"value", nullptr}},
                err("invalid args `value` for command `echo_u32`: invalid type: null, expected u32")},
        ArgCase{"optional_u32", Json::object(), Json("none")},
        ArgCase{"optional_u32", {{"monitorId", nullptr}}, Json("none")},
        ArgCase{"optional_u32", {{"monitorId", 1}}, Json(1)},
        ArgCase{"optional_u32", {{"monitorId", -1}},
                err("invalid args `monitorId` for command `optional_u32`: invalid value: integer `-1`, expected u32")},
        ArgCase{"optional_u32", {{"monitorId", "1"}},
                err("invalid args `monitorId` for command `optional_u32`: invalid type: string \"1\", expected u32")},
        ArgCase{"two_args", {{"filePath", "/a b"}, {"withAudio", true}}, Json::array({"/a b", true})},
        // The first argument in declaration order decides the error.
        ArgCase{"two_args", {{"filePath", 3}, {"withAudio", "yes"}},
                err("invalid args `filePath` for command `two_args`: invalid type: integer `3`, expected a string")},
        ArgCase{"two_args", {{"filePath", "x"}, {"withAudio", "yes"}},
                err("invalid args `withAudio` for command `two_args`: invalid type: string \"yes\", expected a boolean")},
        ArgCase{"fails", Json::object(), err("Unknown permission type: network")}));

TEST_F(DispatcherTest, RejectedArgumentsDoNotRunTheBody) {
  // One call lacks withAudio and the next gives the number 1, which does not pass for a boolean.
  // Both still get an answer, so the counter can be read right after them.
  call(dispatcher, "two_args", {{"filePath", "x"}});
  call(dispatcher, "two_args", {{"filePath", "x"}, {"withAudio", 1}});
  EXPECT_EQ(bodies_run, 0);
  call(dispatcher, "two_args", {{"filePath", "x"}, {"withAudio", false}});
  EXPECT_EQ(bodies_run, 1);
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeReturningOnTheCallingThread) {
  bool answered = false;
  std::string thread;
  // The callback may write plain locals without synchronization, since an inline command has
  // finished with them when dispatch returns.
  dispatcher.dispatch("where", Json::object(), [&](CommandResult r) {
    answered = true;
    thread = r->get<std::string>();
  });
  EXPECT_TRUE(answered);
  std::ostringstream here;
  here << std::this_thread::get_id();
  EXPECT_EQ(thread, here.str());
}

TEST_F(DispatcherTest, TaskCommandsRunConcurrently) {
  // Two bodies that each wait for the other can only finish when both run at the same time.
  std::promise<void> first_started, second_started;
  // Shared futures can be copied, which the body needs when it picks the one belonging to its
  // partner.
  auto first = first_started.get_future().share();
  auto second = second_started.get_future().share();
  dispatcher.add("meet", Runs::task, [&](const Args& a) -> CommandBody {
    bool is_first = a.required<bool>("first");
    // is_first is copied because the decoding function has returned by the time the body runs. The
    // promises and futures stay references: they belong to the test, which waits for both answers
    // before leaving.
    return [&, is_first]() -> CommandResult {
      (is_first ? first_started : second_started).set_value();
      auto other = is_first ? second : first;
      // With a time limit, bodies that ran one after the other would answer false instead of
      // hanging the test.
      return other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
  });
  std::promise<CommandResult> a, b;
  dispatcher.dispatch("meet", {{"first", true}}, [&](CommandResult r) { a.set_value(r); });
  dispatcher.dispatch("meet", {{"first", false}}, [&](CommandResult r) { b.set_value(r); });
  EXPECT_EQ(a.get_future().get(), Json(true));
  EXPECT_EQ(b.get_future().get(), Json(true));
}


TEST_F(DispatcherTest, QuickCommandsAnswerWhileEveryKeptThreadIsBlocked) {
  // Eight blocked bodies (stalled uploads, an open selection) on a pool that keeps two threads:
  // a quick command must still get a thread of its own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dispatcher.add("stalled", Runs::task, [released](const Args&) -> CommandBody {
    return [released]() -> CommandResult {
      released.wait();
      return nullptr;
    };
  });
  std::atomic<int> stalled_answers{0};
  for (int i = 0; i < 8; ++i) dispatcher.dispatch("stalled", Json::object(), [&](CommandResult) { ++stalled_answers; });

  std::promise<CommandResult> quick;
  dispatcher.dispatch("echo_u32", {{"value", 5}}, [&](CommandResult r) { quick.set_value(std::move(r)); });
  auto answer = quick.get_future();
  // A bounded wait, so that even a failing run goes on to release the blocked bodies.
  const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a quick command waited behind blocked ones";
  // Still zero, which proves the quick answer came while the stalled bodies were held.
  EXPECT_EQ(stalled_answers, 0);
  // Must come before wait_idle, which could not return while the bodies wait for this promise.
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(stalled_answers, 8);
  if (answered) EXPECT_EQ(answer.get(), Json(5));
}

TEST_F(DispatcherTest, BodiesSeeTheStopTokenAndAClosedPoolRefusesCommands) {
  std::stop_source stop;
  // A second dispatcher on the same pool, this one with a stop token that its bodies can query
  // through cancel::requested.
  Dispatcher stoppable(pool, stop.get_token());
  stoppable.add("stopped", Runs::task, [](const Args&) -> CommandBody {
    return []() -> CommandResult { return cancel::requested(); };
  });
  EXPECT_EQ(call(stoppable, "stopped", Json::object()), Json(false));
  // A requested stop does not keep new commands from running; the body still runs and sees the
  // request. Closing the pool below is what refuses them, and the refusal arrives as an ordinary
  // error answer to a known command.
  stop.request_stop();
  EXPECT_EQ(call(stoppable, "stopped", Json::object()), Json(true));
  // Outside a body nothing is cancelled.
  EXPECT_FALSE(cancel::requested());

  pool.close();
  EXPECT_EQ(call(stoppable, "stopped", Json::object()),
            err("Command stopped refused: the program is quitting"));
}

TEST(WorkerPoolTest, CloseDropsQueuedTasksAndWaitsForRunningOnesUntilTheDeadline) {
  WorkerPool pool(1, 1);
  std::promise<void> started, release;
  std::atomic<int> ran{0};
  pool.post([&] {
    started.set_value();
    release.get_future().wait();
    ++ran;
  });
  // Once the first task has started it occupies the single thread, so the three tasks posted next
  // are certain to stay queued.
  started.get_future().wait();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.post([&] { ++ran; }));

  // Returns the number of queued tasks it dropped. The running task is left alone, so the short
  // wait below times out until the task is released.
  EXPECT_EQ(pool.close(), 3u);
  EXPECT_FALSE(pool.post([&] { ++ran; }));
  EXPECT_FALSE(pool.wait_stopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  release.set_value();
  EXPECT_TRUE(pool.wait_stopped(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // Just the task that was already running has counted; the three dropped ones never ran.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(WorkerPoolTest, NeverRunsMoreThreadsThanItsLimit) {
  struct Row {
    const char* name;
    std::size_t kept, limit, tasks;
  };
  // In the last row five tasks block on five threads and the sixth stays queued until the release.
  // The row with no kept threads checks that the pool still starts some on demand.
  const Row rows[] = {
      {"kept_below_limit", 1, 3, 6},
      {"kept_at_limit", 2, 2, 5},
      {"none_kept", 0, 4, 5},
      {"one_more_than_limit", 2, 5, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorkerPool pool(row.kept, row.limit);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> started{0}, finished{0};
    for (std::size_t i = 0; i < row.tasks; ++i) {
      // Each task holds its own copy of the shared future, while the counters are references to
      // locals that outlive the tasks through wait_idle.
      ASSERT_TRUE(pool.post([&, released] {
        ++started;
        released.wait();
        ++finished;
      }));
    }
    // Every thread the pool may have takes a blocking task; the rest wait in the queue.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < row.limit && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reaching the limit is not enough: this pause gives a surplus thread time to show itself
    // before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(started, row.limit);
    EXPECT_EQ(pool.threads(), row.limit);
    release.set_value();
    pool.wait_idle();
    EXPECT_EQ(finished, row.tasks);
    // Threads above the kept number may or may not have ended by now, so just the upper bound is
    // checked.
    EXPECT_LE(pool.threads(), row.limit);
  }
}

}  // namespace
}  // namespace ravo
