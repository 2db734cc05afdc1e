/*
 * Runs RecordingSession from start to stop, pause, cancel, failure and program exit, with shell
 * scripts in the place of FFmpeg. The Session fixture owns the shared RecordingState and builds
 * the environment callbacks; the scripts leave traces such as pid and key in the logs folder, and
 * the tests compare these with the results, the status and the failures told. The recording
 * belongs to the state, not to one RecordingSession, so another session object can stop or cancel
 * it. Tests mostly wait for the pid file before acting, because start may return before the script
 * has got that far. Tables at the end check the status arithmetic and its JSON text.
 */
#include "recording/recording_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <barrier>
#include <condition_variable>
#include <regex>
#include <thread>

#include "app/logger.h"
#include "ffmpeg_stand_in.h"
#include "temp_home.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually_exists;
using testing::lines_of;
using testing::StandInPath;
using testing::TempHome;

// The process state letter of /proc/<pid>/stat ('Z' for a zombie), or nothing once reaped.
std::optional<char> process_state(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain spaces or parentheses, so the
  // search runs from the end. In "123 (sh) S 1" the state letter is two characters after the last
  // ')'.
  const auto end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size()) return std::nullopt;
  return stat[end + 2];
}

// A zombie counts as not alive: it has exited and only waits to be reaped. Tests that care about
// the reaping ask process_state for nullopt instead.
bool alive(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z';
}

// Many tests call this only to wait until the script runs. It polls up to 100 times, 10 ms apart,
// and returns -1 when no complete line turns up.
pid_t pid_in(const fs::path& file) {
  EXPECT_TRUE(eventually_exists(file)) << file;
  // The file is written in one go, but may be seen before its content.
  for (int i = 0; i < 100; ++i) {
    const std::string text = testing::read_file(file);
    // The line end proves that the number is complete; without this check the first digits of a
    // longer pid could be parsed as a pid of their own.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stoi(text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

const X11Screen kScreen{":42", X11Area{640, 480, 0, 0}};

// A session on a state of its own, whose FFmpeg is a script in a temporary folder.
class Session : public ::testing::Test {
 protected:
  // The logs folder has to exist before a script runs, since the scripts redirect their output
  // into files there.
  void SetUp() override {
    logs = home.root() / "logs";
    fs::create_directories(logs);
    use_script(testing::stand_in::recorder(logs));
  }

  // The path is the same at each call, so a later call replaces what the next start launches, even
  // for a session object that already exists. EndsByItself relies on this for its second
  // recording.
  void use_script(const std::string& body) {
    program = StandInPath::write_script(home.root() / "bin" / "ffmpeg", body);
  }

  // The lambdas read the fixture's fields when they are called, but finish_file and stop_timeout
  // are copied here. A test must therefore set those two before it calls session(), while source,
  // options and ensure_error may still change afterwards.
  RecordingEnvironment environment() {
    return RecordingEnvironment{
        .ensure_ffmpeg = [this]() -> std::expected<void, std::string> {
          // Counted before the delay and the error, so the number shows how many starts got as far
          // as provisioning, whatever became of them.
          ++ensure_calls;
          std::this_thread::sleep_for(ensure_delay);
          if (ensure_error) return std::unexpected(*ensure_error);
          return {};
        },
        .ffmpeg_program = [this] { return program.string(); },
        .capture_source =
            [this](const CaptureChoice& choice) {
              choices.push_back(choice);
              return source;
            },
        .options = [this] { return options; },
        .finish_file = finish_file,
        .recording_dir = [this] { return recording_dir; },
        .stop_timeout = stop_timeout,
        .on_failure =
            [this](const RecordingFailure& failure) {
              {
                // The failure arrives on another thread while the test waits in told_failures, so
                // the list is only touched under the mutex. The lock is released before the
                // notification, so the woken test can take it at once.
                std::lock_guard lock(failures_mutex);
                failures.push_back(failure.to_json());
              }
              failure_told.notify_all();
            },
    };
  }

  // The failures told so far, once there are `count` of them (or after 10 s).
  std::vector<Json> told_failures(std::size_t count = 1) {
    // With a count of 0 the condition holds at once, which gives the failures told up to now
    // without waiting; tests use that to show that none came. After a timeout the shorter list is
    // returned and the caller's size check fails.
    std::unique_lock lock(failures_mutex);
    failure_told.wait_for(lock, 10s, [&] { return failures.size() >= count; });
    return failures;
  }
  // Each call makes a new session object on the one shared state, with its own copy of the
  // environment.
  RecordingSession session() { return RecordingSession(state, environment()); }

  CaptureSource source = kScreen;
  RecordingOptions options;
  std::vector<CaptureChoice> choices;  // what each start asked the capture source for
  // Empty unless a test assigns it, so most recordings here run without a finishing step.
  std::function<std::expected<void, std::string>(const std::vector<fs::path>&, const fs::path&)> finish_file;

  // The argument lists FFmpeg was started with, one per run.
  std::vector<std::vector<std::string>> runs() const {
    // A directory iterator has no fixed order, so the tests look at runs()[0] only after they have
    // checked that there is exactly one entry.
    std::vector<std::vector<std::string>> all;
    for (const auto& item : fs::directory_iterator(logs)) {
      if (item.path().filename().string().starts_with("args.")) all.push_back(lines_of(item.path()));
    }
    return all;
  }

  std::vector<fs::path> recordings() const {
    std::vector<fs::path> files;
    // Iterating a folder that does not exist would throw, and a test may ask before any start has
    // created it.
    if (!fs::exists(recording_dir)) return files;
    for (const auto& item : fs::directory_iterator(recording_dir)) files.push_back(item.path());
    return files;
  }

  // The test's own session object is gone by now, but a new one on the same state reaches the
  // recording just as well. After a test that has already stopped, this is the idle cancel, which
  // does nothing.
  void TearDown() override {
    // A test that failed half-way must not leave a stand-in running.
    session().cancel();
  }

 public:  // the failure rows arrange these
  // Must stay declared before recording_dir, whose initialiser calls home.root(): members are
  // initialised in the order of declaration.
  TempHome home;
  // Shared by all sessions of a test. Its claimed flag is true while a recording holds the state,
  // so tests check that it is false again after each kind of ending.
  RecordingState state;
  fs::path logs;
  fs::path program;
  fs::path recording_dir = home.root() / "cache" / "ravo" / "recording";
  // Atomic because StartsIssuedTogetherLaunchOneFfmpeg may reach the callback from several
  // threads.
  std::atomic<int> ensure_calls{0};
  std::chrono::milliseconds ensure_delay{0};
  std::optional<std::string> ensure_error;
  std::chrono::milliseconds stop_timeout{10'000};
  std::mutex failures_mutex;
  std::condition_variable failure_told;
  std::vector<Json> failures;
};

TEST_F(Session, RecordsStopsAndKeepsTheFile) {
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(started->success);
  const fs::path file = *started->path;
  EXPECT_EQ(file.parent_path(), recording_dir);
  EXPECT_EQ(started->to_json().dump(), R"({"success":true,"path":")" + file.string() + R"(","error":null})");

  const RecordingStatus running = recorder.status();
  EXPECT_TRUE(running.is_recording);
  // Waits until the script is up, so that the stop below meets a running process whose end can be
  // checked.
  const pid_t ffmpeg = pid_in(logs / "pid");

  const RecordingResult stopped = recorder.stop();
  EXPECT_EQ(stopped.to_json().dump(), R"({"success":true,"path":")" + file.string() + R"(","error":null})");
  EXPECT_EQ(testing::read_file(logs / "key"), "q") << "the stop request is the single byte q";
  EXPECT_EQ(testing::read_file(file), "first-chunklast-chunk")
      << "stop waits until FFmpeg has finished the file";
  EXPECT_FALSE(alive(ffmpeg));
  EXPECT_EQ(recorder.status().to_json().dump(),
            R"({"is_recording":false,"frame_count":0,"duration_seconds":0.0,"paused":false})");
  EXPECT_FALSE(state.claimed.load());
  EXPECT_EQ(told_failures(0), std::vector<Json>{}) << "a stop is no failure";
}

// The settings reach FFmpeg, and the caller's choice of region reaches the capture source.
TEST_F(Session, SettingsAndChoiceReachTheRecording) {
  // Values passed on to recording_arguments below as well, so the expected command line is built
  // from the same settings that the session reads through its callback.
  options = RecordingOptions{.frame_rate = 15, .crf = 33, .cursor = false};
  auto recorder = session();
  const CaptureChoice region{ScreenArea{10, 20, 300, 200}, std::nullopt, std::nullopt};
  auto started = recorder.start(StartRequest{false, false, region});
  ASSERT_TRUE(started && started->success);
  pid_in(logs / "pid");
  ASSERT_TRUE(recorder.stop().success);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], recording_arguments(kScreen, false, *started->path, options));
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].region, region.region);
}

// A stop hands every piece to the finishing step, and a finishing that fails keeps the
// fragmented file as the result.
TEST_F(Session, StopFinishesTheFileAndKeepsItWhenFinishingFails) {
  struct Case {
    std::string name;
    bool fails;
  };
  // Both rows run on the same state, so the second start also depends on the first stop having
  // released it. finish_file is assigned anew in each round before session() copies it.
  for (const auto& row : {Case{"finished", false}, Case{"finishing_fails", true}}) {
    SCOPED_TRACE(row.name);
    std::vector<std::vector<fs::path>> asked;
    finish_file = [&](const std::vector<fs::path>& pieces,
                      const fs::path& output) -> std::expected<void, std::string> {
      asked.push_back(pieces);
      // The output is the first piece itself, so the finished file takes the place of the one that
      // start named and the path already given out stays valid.
      EXPECT_EQ(output, pieces.front());
      if (row.fails) return std::unexpected(std::string("the disk is full"));
      std::ofstream(output, std::ios::trunc) << "finished";
      return {};
    };
    // A finishing step is offered only pieces that play: the stand-in writes one.
    use_script(testing::stand_in::recorder(
        logs, "", "printf '\\000\\000\\000\\010moov\\000\\000\\000\\011mdatx' > \"$out\"; exit 0\n"));
    auto recorder = session();
    auto started = recorder.start(true, false);
    ASSERT_TRUE(started && started->success);
    pid_in(logs / "pid");
    const RecordingResult stopped = recorder.stop();
    EXPECT_TRUE(stopped.success) << stopped.to_json().dump();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::vector<fs::path>{*started->path});
    if (row.fails) {
      // The step returned its error before writing anything, so the file still holds the boxes
      // from the script, and stop reports success with it.
      EXPECT_NE(testing::read_file(*started->path), "finished");
    } else {
      EXPECT_EQ(testing::read_file(*started->path), "finished");
    }
  }
}

// A pause ends the running FFmpeg as a stop would but keeps the claim on the state; a resume
// launches another FFmpeg that writes a further file. Only the final stop hands both files to the
// finishing step, in the order they were recorded.
TEST_F(Session, PauseStopsTheClockAndResumeRecordsANewPiece) {
  std::vector<fs::path> joined;
  finish_file = [&](const std::vector<fs::path>& pieces,
                    const fs::path&) -> std::expected<void, std::string> {
    joined = pieces;
    return {};
  };
  // Each piece FFmpeg writes is made a playable box layout once its key has come.
  use_script(testing::stand_in::recorder(
      logs, "", "printf '\\000\\000\\000\\010moov\\000\\000\\000\\011mdatx' > \"$out\"; exit 0\n"));
  auto recorder = session();
  auto started = recorder.start(true, false);
  ASSERT_TRUE(started && started->success);
  const fs::path file = *started->path;
  const pid_t first = pid_in(logs / "pid");
  // Gives the clock a known minimum, so the duration read during the pause must be at least 0.3 s.
  std::this_thread::sleep_for(300ms);

  const RecordingResult paused = recorder.pause();
  EXPECT_TRUE(paused.success) << paused.to_json().dump();
  EXPECT_EQ(testing::read_file(logs / "key"), "q") << "FFmpeg finishes the piece as at a stop";
  EXPECT_FALSE(alive(first));
  const RecordingStatus at_pause = recorder.status();
  EXPECT_TRUE(at_pause.is_recording);
  EXPECT_TRUE(at_pause.paused);
  EXPECT_GE(at_pause.duration_seconds, 0.3f);
  std::this_thread::sleep_for(300ms);
  // Exact equality of the floats is meant: a clock that went on would have added about 0.3 s
  // during the sleep.
  EXPECT_EQ(recorder.status().duration_seconds, at_pause.duration_seconds) << "the clock stands still";
  EXPECT_EQ(recorder.pause().error, "The recording is already paused");
  // A paused recording still occupies the state although no FFmpeg is running, so a start is
  // refused as it is during recording.
  EXPECT_EQ(recorder.start(true, false)->error, "Recording already in progress");

  // Removes the first run's pid, so that pid_in below waits for the second process and does not
  // read the old number.
  fs::remove(logs / "pid");
  const RecordingResult resumed = recorder.resume();
  EXPECT_TRUE(resumed.success) << resumed.to_json().dump();
  pid_in(logs / "pid");
  EXPECT_FALSE(recorder.status().paused);
  EXPECT_GE(recorder.status().duration_seconds, at_pause.duration_seconds);
  EXPECT_EQ(recorder.resume().error, "The recording is not paused");
  // The stand-in keeps the arguments of its latest run.
  const fs::path piece = recording_dir / (file.stem().string() + "-1.mp4");
  ASSERT_EQ(runs().size(), 1u);
  // The resumed run differs from the first only in its output: for a recording x.mp4 the second
  // piece is x-1.mp4 in the same folder.
  EXPECT_EQ(runs()[0], recording_arguments(kScreen, false, piece, options));

  const RecordingResult stopped = recorder.stop();
  // The caller gets the path that start returned, not that of the latest piece.
  EXPECT_EQ(stopped.path, file.string());
  EXPECT_EQ(joined, (std::vector<fs::path>{file, piece}));
  EXPECT_FALSE(recorder.status().paused);
  EXPECT_FALSE(state.claimed.load());
}

TEST_F(Session, CancelWhilePausedDeletesEveryPiece) {
  auto recorder = session();
  auto started = recorder.start(true, false);
  ASSERT_TRUE(started && started->success);
  pid_in(logs / "pid");
  ASSERT_TRUE(recorder.pause().success);
  // As in the test above, the old pid file must go, or the wait after the resume would end at once
  // and the second pause could come too early.
  fs::remove(logs / "pid");
  ASSERT_TRUE(recorder.resume().success);
  pid_in(logs / "pid");
  ASSERT_TRUE(recorder.pause().success);
  // One file from the start and one from the resume. No FFmpeg is running at this point, so the
  // cancel has only files to delete and the state to release.
  EXPECT_EQ(recordings().size(), 2u);
  recorder.cancel();
  EXPECT_EQ(recordings(), std::vector<fs::path>{});
  EXPECT_FALSE(state.claimed.load());
  EXPECT_EQ(recorder.resume().error, "No recording in progress");
}

// The first half asks on an idle state; the second records from PipeWireFrames, the kind of source
// for which a pause is refused. The refusal must leave the recording as it was, and TearDown ends
// it.
TEST_F(Session, PauseIsRefusedWithoutARecordingAndForTheDesktopsCast) {
  auto recorder = session();
  EXPECT_EQ(recorder.pause().error, "No recording in progress");
  EXPECT_EQ(recorder.resume().error, "No recording in progress");

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[1]);
  // The source changes after session() was called and still takes effect, because the callback
  // reads the field at the start. The UniqueFd takes over the read end of the pipe.
  source = PipeWireFrames{std::make_shared<const UniqueFd>(pipe_ends[0]), 64, 48};
  use_script(testing::stand_in::recorder(logs));
  auto started = recorder.start(true, false);
  ASSERT_TRUE(started && started->success);
  pid_in(logs / "pid");
  EXPECT_EQ(recorder.pause().error, "This recording cannot be paused");
  EXPECT_TRUE(recorder.status().is_recording);
  EXPECT_FALSE(recorder.status().paused);
}

TEST_F(Session, FileNameIsAFreshUuidEveryTime) {
  auto recorder = session();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto started = recorder.start(true, false);
    ASSERT_TRUE(started && started->success);
    names.push_back(fs::path(*started->path).filename());
    ASSERT_TRUE(recorder.stop().success);
  }
  for (const auto& name : names) {
    // The fixed 4 and the [89ab] are the version and variant digits of a random UUID; the
    // remaining digits are free, in lower case.
    EXPECT_TRUE(std::regex_match(
        name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mp4")))
        << name;
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  // Three files also prove that the first and the third name differ, which the two comparisons
  // above leave open.
  EXPECT_EQ(recordings().size(), 3u) << "earlier recordings stay";
}

struct LineCase {
  std::string name;
  // Expected to change nothing: recording_arguments is not even given it, so rows that differ only
  // here must yield the same command line apart from the file name.
  bool fullscreen;
  bool with_audio;
};

// Session already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SessionCommandLine : public Session, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SessionCommandLine, IsTheTableLineWhateverFullscreenSays) {
  auto recorder = session();
  auto started = recorder.start(GetParam().fullscreen, GetParam().with_audio);
  ASSERT_TRUE(started && started->success);
  pid_in(logs / "pid");
  ASSERT_TRUE(recorder.stop().success);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], recording_arguments(kScreen, GetParam().with_audio, *started->path));
}

INSTANTIATE_TEST_SUITE_P(Arguments, SessionCommandLine,
                         ::testing::Values(LineCase{"fullscreen_silent", true, false},
                                           LineCase{"region_silent", false, false},
                                           LineCase{"fullscreen_with_sound", true, true},
                                           LineCase{"region_with_sound", false, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Session, SecondStartIsRefusedAndTheFirstGoesOn) {
  auto recorder = session();
  auto first = recorder.start(false, false);
  ASSERT_TRUE(first && first->success);
  const pid_t ffmpeg = pid_in(logs / "pid");

  auto second = recorder.start(false, true);
  // A refusal is an ordinary result with success false, not the unexpected error that a failed
  // launch or a failed provisioning gives.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->to_json().dump(),
            R"({"success":false,"path":null,"error":"Recording already in progress"})");
  EXPECT_EQ(ensure_calls.load(), 1) << "a refused start does nothing else";
  EXPECT_TRUE(alive(ffmpeg));
  EXPECT_TRUE(recorder.status().is_recording);
  EXPECT_EQ(recorder.stop().path, first->path);
}

// The start must claim the state before the slow provisioning, not after it; otherwise several
// callers could pass the check during the 200 ms and each launch an FFmpeg.
TEST_F(Session, StartsIssuedTogetherLaunchOneFfmpeg) {
  // A slow provisioning step keeps the first start busy while the others arrive.
  ensure_delay = 200ms;
  constexpr int kCallers = 6;
  std::vector<std::expected<RecordingResult, std::string>> results(kCallers);
  {
    // Each thread builds its session first and then waits here, so that the six calls to start
    // fall as close together as possible.
    std::barrier together(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        auto recorder = session();
        together.arrive_and_wait();
        // Every thread writes only its own preallocated slot, so the vector needs no lock; it is
        // read after all the threads have been joined.
        results[static_cast<std::size_t>(i)] = recorder.start(i % 2 == 0, false);
      });
    }
    for (auto& caller : callers) caller.join();
  }
  int started = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error();
    if (result->success) {
      ++started;
    } else {
      EXPECT_EQ(result->error, "Recording already in progress");
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ensure_calls.load(), 1);
  pid_in(logs / "pid");
  // Stops through a new session object, since those that called start ended with their threads.
  ASSERT_TRUE(session().stop().success);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Session, IdleStopCancelAndStatus) {
  auto recorder = session();
  EXPECT_EQ(recorder.stop().to_json().dump(),
            R"({"success":false,"path":null,"error":"No recording in progress"})");
  recorder.cancel();
  EXPECT_EQ(recorder.status().to_json().dump(),
            R"({"is_recording":false,"frame_count":0,"duration_seconds":0.0,"paused":false})");
  // Nothing of the above blocks a start afterwards.
  auto started = recorder.start(false, false);
  EXPECT_TRUE(started && started->success);
}

TEST_F(Session, CancelKillsFfmpegAndDeletesItsFile) {
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  const pid_t ffmpeg = pid_in(logs / "pid");
  ASSERT_TRUE(fs::exists(*started->path));

  recorder.cancel();
  EXPECT_FALSE(fs::exists(*started->path));
  EXPECT_FALSE(alive(ffmpeg));
  EXPECT_FALSE(fs::exists(logs / "key")) << "killed, not asked to finish";
  EXPECT_FALSE(recorder.status().is_recording);
  EXPECT_EQ(recorder.stop().error, "No recording in progress");
  EXPECT_EQ(told_failures(0), std::vector<Json>{}) << "a cancel is no failure";
  EXPECT_TRUE(recorder.start(false, false).value().success) << "cancel ends the recording for a new start";
}

// In the script the loop over the arguments leaves the last one, the output path, in out. The
// ignored INT and TERM stay ignored across exec, and exec keeps the pid that was written, so only
// SIGKILL can end the process early and the pid checked is the right one.
TEST_F(Session, FfmpegThatIgnoresTheStopRequestIsKilledAfterTheBound) {
  stop_timeout = 300ms;
  // Writes its file, then sleeps through "q" and the end of its input.
  use_script("for out; do :; done\nprintf 'partial' > \"$out\"\necho $$ > '" + logs.string() +
             "/pid'\ntrap '' INT TERM\nexec sleep 60\n");
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  const pid_t ffmpeg = pid_in(logs / "pid");

  const RecordingResult stopped = recorder.stop();
  EXPECT_FALSE(alive(ffmpeg));
  // The file check decides the answer: what was written is kept and reported.
  EXPECT_TRUE(stopped.success);
  // The text is no MP4, yet the stop reports it: here a file that is not empty is enough. A run
  // that ends by itself needs one that plays, as the row exits_with_success_unasked shows with the
  // same text.
  EXPECT_EQ(testing::read_file(*started->path), "partial");
  EXPECT_FALSE(recorder.status().is_recording);
  EXPECT_TRUE(recorder.start(false, false).value().success);
}

// What a stand-in writes as its output: the boxes a player needs (a movie header and one
// media data box), or a fragment cut off by a kill.
const std::string kPlayableMp4 = "printf '\\000\\000\\000\\010moov\\000\\000\\000\\014mdatdata' > \"$out\"\n";
// Octal 100 declares 64 bytes for the mdat, but only 10 are written: the size, the type and "da".
// In the playable text above, octal 014 declares 12, which is exactly the 8 header bytes and
// "data".
const std::string kCutOffMp4 = "printf '\\000\\000\\000\\010moov\\000\\000\\000\\100mdatda' > \"$out\"\n";

struct EndCase {
  std::string name;
  std::string script;  // after "out" is set and the pid is written to logs/pid; @LOGS@ is that folder
  bool kill_it;        // the test kills FFmpeg (SIGKILL) once it runs
  // The full text expected both in the failure told and in the log.
  std::string error;
  // Whether the failure names the file; false expects a null path, because nothing in the file
  // plays.
  bool keeps_path;
  std::vector<std::string> logged;  // lines the log must show; @FILE@ is the recording's path
};

class EndsByItself : public Session, public ::testing::WithParamInterface<EndCase> {};

// FFmpeg exits while recording (at start or later): the session ends by itself, logs FFmpeg's
// last lines, tells the failure with what plays, and leaves nothing running and no zombie.
TEST_P(EndsByItself, EndsTheSessionAndTellsWhy) {
  const EndCase& row = GetParam();
  const fs::path log_dir = home.root() / "log";
  // Sends the log to a file in the temporary home, so that the test can search it for the expected
  // lines.
  ASSERT_TRUE(logging::init(log_dir, logging::Console::none));
  // The rows are built before any fixture exists, so they cannot contain the temporary folder and
  // carry a placeholder for it.
  const std::string script = std::regex_replace(row.script, std::regex("@LOGS@"), logs.string());
  use_script("for out; do :; done\necho $$ > '" + logs.string() + "/pid'\n" + script);
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success) << "launching worked; FFmpeg ended afterwards";
  const pid_t ffmpeg = pid_in(logs / "pid");
  if (row.kill_it) {
    // The script creates this file after it has written its output. A kill on the pid alone could
    // come before there is anything to keep.
    ASSERT_TRUE(eventually_exists(logs / "ready"));
    ::kill(ffmpeg, SIGKILL);
  }

  const std::vector<Json> told = told_failures();
  ASSERT_EQ(told.size(), 1u);
  const Json expected = {{"error", row.error},
                         {"path", row.keeps_path ? Json(*started->path) : Json(nullptr)}};
  EXPECT_EQ(told[0], expected);
  EXPECT_FALSE(recorder.status().is_recording);
  EXPECT_FALSE(state.claimed.load());
  // Stricter than alive, which would also accept a process that has exited and was not reaped.
  EXPECT_EQ(process_state(ffmpeg), std::nullopt) << "reaped: no zombie";
  EXPECT_EQ(recorder.stop().error, "No recording in progress") << "the session has ended";
  // Read only after the failure was told, so this also requires the session to log the reason and
  // FFmpeg's lines before it calls on_failure.
  const std::string log = testing::read_file(log_dir / "ravo.log");
  EXPECT_NE(log.find("[ERROR][ravo::commands::video] FFmpeg exited while recording: " + row.error + "\n"),
            std::string::npos)
      << log;
  for (const auto& logged : row.logged) {
    const std::string line = std::regex_replace(logged, std::regex("@FILE@"), *started->path);
    // The added line end keeps a longer line that merely begins with the expected text from
    // matching.
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }

  // A new recording starts as usual afterwards.
  use_script(testing::stand_in::recorder(logs));
  auto again = recorder.start(false, false);
  ASSERT_TRUE(again && again->success);
  pid_in(logs / "pid");
  EXPECT_TRUE(recorder.status().is_recording);
  EXPECT_TRUE(recorder.stop().success);
}

// The reason is taken from an error or fatal line, without its level tag but with the component:
// "[x11grab @ 0x5] [error] XIO: fatal IO error" becomes "[x11grab @ 0x5] XIO: fatal IO error", and
// the progress line after it is passed over. When there are only info lines or none, the text ends
// after the exit code or the signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndsByItself,
    ::testing::Values(EndCase{"no_audio_server_at_start",
                              "printf '[x11grab @ 0x1] [info] Stream #0:0: Video: rawvideo\\n[error] "
                              "default: No such process\\n' "
                              ">&2\nexit 1\n",
                              false,
                              "FFmpeg exited with code 1: default: No such process",
                              false,
                              {"[WARN][ravo::commands::video] FFmpeg: [error] default: No such process"}},
                      EndCase{"last_line_without_a_line_end",
                              "printf '[info] first\\n[fatal] Cannot open display :42' >&2\nexit 1\n",
                              false,
                              "FFmpeg exited with code 1: Cannot open display :42",
                              false,
                              {"[WARN][ravo::commands::video] FFmpeg: [info] first",
                               "[WARN][ravo::commands::video] FFmpeg: [fatal] Cannot open display :42"}},
                      EndCase{"error_of_a_component",
                              "printf '[x11grab @ 0x5] [error] XIO: fatal IO error\\nsize=1kB\\n' >&2\n" +
                                  kPlayableMp4 + "exit 1\n",
                              false,
                              "FFmpeg exited with code 1: [x11grab @ 0x5] XIO: fatal IO error",
                              true,
                              {"[INFO][ravo::commands::video] Video saved to: \"@FILE@\""}},
                      EndCase{"killed_after_writing_fragments",
                              "printf '[libx264 @ 0x2] [info] profile Constrained Baseline\\n' >&2\n" +
                                  kPlayableMp4 + ": > '@LOGS@/ready'\nexec sleep 60\n",
                              true,
                              "FFmpeg was ended by signal 9",
                              true,
                              {}},
                      EndCase{"killed_inside_its_first_fragment",
                              kCutOffMp4 + ": > '@LOGS@/ready'\nexec sleep 60\n",
                              true,
                              "FFmpeg was ended by signal 9",
                              false,
                              {"[WARN][ravo::commands::video] Nothing playable was recorded to \"@FILE@\""}},
                      EndCase{"exits_with_success_unasked",
                              "printf 'partial' > \"$out\"\nexit 0\n",
                              false,
                              "FFmpeg exited with code 0",
                              false,
                              {}}),
    [](const auto& info) { return info.param.name; });

// FFmpeg fed by the desktop's screen cast finishes its file when the feed ends and exits well:
// the failure names the desktop's end of the cast, and what was recorded is kept.
TEST_F(Session, AFeedThatTheDesktopEndsIsToldAsTheDesktopsStop) {
  int ends[2];
  // Without O_CLOEXEC the script would inherit a copy of the write end, and its cat would see no
  // end of input after the test closes the other one.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd write_end(ends[1]);
  source = PipeWireFrames{std::make_shared<const UniqueFd>(ends[0]), 640, 480};
  use_script("for out; do :; done\n" + kPlayableMp4 + "cat <&3 > /dev/null\nexit 0\n");
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(recorder.status().is_recording) << "recording while the feed lasts";
  // Closing the only write end is the end of the feed: cat on descriptor 3 returns and the script
  // exits with 0. The failure must then give the desktop as the reason, not the exit code.
  write_end.reset();

  const std::vector<Json> told = told_failures();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], Json({{"error", "The desktop stopped sharing the screen"}, {"path", *started->path}}));
  EXPECT_FALSE(recorder.status().is_recording);
}

// The background sleep inherits standard error and holds it open for 2 s after the shell has
// exited with 3. In between the process is a zombie, and the status must notice the exit without
// waiting for the watcher.
TEST_F(Session, AnFfmpegThatHasExitedIsNeverReportedAsRecording) {
  // FFmpeg exits, but a child of its keeps standard error open for a while, so the watcher
  // has not seen the end of it yet.
  use_script("echo $$ > '" + logs.string() + "/pid'\nsleep 2 &\nexit 3\n");
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  const pid_t ffmpeg = pid_in(logs / "pid");
  // Waits up to 5 s. An empty state also differs from 'Z', so a process that was reaped too early
  // runs into the limit and fails the check below.
  for (int i = 0; i < 500 && process_state(ffmpeg) != 'Z'; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(process_state(ffmpeg), 'Z') << "exited, not reaped yet";
  EXPECT_FALSE(recorder.status().is_recording);
  EXPECT_EQ(told_failures(0), std::vector<Json>{}) << "told only once its last lines are read";
  // Waits for the end of the sleep, when the pipe closes and the failure can be told with FFmpeg's
  // last lines.
  const std::vector<Json> told = told_failures();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["error"], "FFmpeg exited with code 3");
  EXPECT_EQ(process_state(ffmpeg), std::nullopt);
}

TEST_F(Session, AStopThatMeetsADeadFfmpegEndsTheRecordingOnce) {
  // The stop comes while FFmpeg's end is not reported yet: one of the two ends the recording.
  use_script("for out; do :; done\necho $$ > '" + logs.string() + "/pid'\n" + kPlayableMp4 +
             "sleep 1 &\nexit 1\n");
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  const pid_t ffmpeg = pid_in(logs / "pid");
  for (int i = 0; i < 500 && process_state(ffmpeg) != 'Z'; ++i) std::this_thread::sleep_for(10ms);
  // Comes while the background sleep still holds standard error for about a second, so the stop
  // ends the recording first and returns the file as a success.
  const RecordingResult stopped = recorder.stop();
  EXPECT_EQ(stopped.to_json(), RecordingResult::ok(*started->path).to_json());
  // Outlasts the sleep of 1 s, so that a watcher which still meant to tell a failure would have
  // done so before the check.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(told_failures(0), std::vector<Json>{}) << "the stop ended it";
  EXPECT_EQ(process_state(ffmpeg), std::nullopt);
  EXPECT_FALSE(state.claimed.load());
}

// The script creates an empty file and then waits for one line or the end of its input, so it
// stays alive until the stop. It writes no pid, which is why the test waits for the output file
// itself.
TEST_F(Session, EmptyFileIsAnErrorAndStaysOnDisk) {
  use_script("for out; do :; done\n: > \"$out\"\nIFS= read -r key\nexit 0\n");
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  ASSERT_TRUE(eventually_exists(*started->path));
  EXPECT_EQ(recorder.stop().error, "Video file not created or empty");
  EXPECT_TRUE(fs::exists(*started->path));
}

TEST_F(Session, FfmpegIsNeverBlockedByItsOutput) {
  // 4 MiB on standard error before the file appears: far beyond a pipe's buffer, so an
  // unread pipe would hold the stand-in before it writes its file.
  use_script(testing::stand_in::recorder(logs, "head -c 4194304 /dev/zero >&2\nhead -c 4194304 /dev/zero\n"));
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  // Allows more time than usual, because the script passes 8 MiB through its two output streams
  // before it goes on.
  EXPECT_TRUE(eventually_exists(logs / "pid", 20s));
  EXPECT_TRUE(recorder.stop().success);
}

struct StartFailureCase {
  std::string name;
  // Takes the fixture itself, so the fields the rows change have to be public in Session.
  std::function<void(Session&)> arrange;
  std::string error;
};

class StartFailures : public Session, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailures, AreCommandErrorsAndLeaveTheSessionIdle) {
  GetParam().arrange(*this);
  auto recorder = session();
  // These starts fail after the state was claimed or before; either way the claim must be gone
  // afterwards, so that the next start is not refused.
  EXPECT_EQ(recorder.start(false, false), std::unexpected(GetParam().error));
  EXPECT_FALSE(recorder.status().is_recording);
  EXPECT_FALSE(state.claimed.load());
  EXPECT_EQ(runs().size(), 0u);
  EXPECT_EQ(recorder.stop().error, "No recording in progress");
}

// In the second row a plain file stands where a parent folder of recording_dir should be, so
// creating the folder fails with the system's text. In the third, provisioning succeeds and only
// the launch finds no program.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailures,
    ::testing::Values(
        StartFailureCase{"ffmpeg_cannot_be_provided",
                         [](Session& s) { s.ensure_error = "Download failed: Failed to download ffmpeg"; },
                         "Download failed: Failed to download ffmpeg"},
        StartFailureCase{
            "directory_cannot_be_created",
            [](Session& s) { testing::write_file(s.home.root() / "cache" / "ravo", "a file in the way"); },
            "Not a directory"},
        StartFailureCase{"ffmpeg_cannot_be_launched",
                         [](Session& s) { s.program = s.home.root() / "bin" / "missing-ffmpeg"; },
                         "Failed to start ffmpeg: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Session, QuittingStopsTheRecordingGracefully) {
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  const pid_t ffmpeg = pid_in(logs / "pid");

  // The script finishes well within the 5 s, so this returns with the process ended and the file
  // complete, as after a normal stop.
  recorder.stop_for_exit(std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(testing::read_file(logs / "key"), "q");
  EXPECT_EQ(testing::read_file(*started->path), "first-chunklast-chunk");
  EXPECT_FALSE(alive(ffmpeg));
  EXPECT_FALSE(recorder.status().is_recording);
}

TEST_F(Session, QuittingWithoutARecordingDoesNothing) {
  auto recorder = session();
  recorder.stop_for_exit(std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(recorder.start(false, false).value().success);
}

TEST_F(Session, QuittingLeavesASlowFfmpegToFinishItsFile) {
  // Takes a second to finish after "q": longer than the program may take to quit.
  use_script(testing::stand_in::recorder(logs, "", "sleep 1\n"));
  auto recorder = session();
  auto started = recorder.start(false, false);
  ASSERT_TRUE(started && started->success);
  const pid_t ffmpeg = pid_in(logs / "pid");

  // The deadline of 100 ms passes during the script's sleep of 1 s. The call gives up waiting but
  // does not kill: the session counts as ended while the process goes on and completes the file by
  // itself.
  recorder.stop_for_exit(std::chrono::steady_clock::now() + 100ms);
  EXPECT_FALSE(recorder.status().is_recording);
  EXPECT_TRUE(alive(ffmpeg)) << "still finishing, not killed";
  EXPECT_TRUE(eventually_exists(logs / "key"));
  // Up to 5 s for the process to end. Nothing is asked of it any more; the file checked next shows
  // that it got both chunks written.
  for (int i = 0; i < 500 && alive(ffmpeg); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::read_file(*started->path), "first-chunklast-chunk");
}

struct StatusCase {
  std::string name;
  bool is_recording;
  // Empty stands for a recording whose start time is not known, which counts as zero elapsed.
  std::optional<std::chrono::nanoseconds> elapsed;
  std::uint32_t frames;
  float seconds;
};

class StatusArithmetic : public ::testing::TestWithParam<StatusCase> {};

// The elapsed time becomes a float of seconds first, and the frames are that float times 30, cut
// to a whole number: 33 ms gives 0.99 and so 0 frames, 1.5 s gives 45.
TEST_P(StatusArithmetic, UsesThirtyFramesASecondInFloat) {
  const auto& row = GetParam();
  const RecordingStatus status = status_for(row.is_recording, row.elapsed);
  EXPECT_EQ(status.is_recording, row.is_recording);
  EXPECT_EQ(status.frame_count, row.frames);
  EXPECT_EQ(status.duration_seconds, row.seconds);
}

// The large rows depend on float rounding. 3.999999999 s becomes 4.0 and so 120 frames. 143165568
// s gives exactly 4294967040, the last float below 2^32; 143165584 s gives a product that rounds
// to 2^32 itself and is held at 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusArithmetic,
    ::testing::Values(
        StatusCase{"idle", false, std::nullopt, 0, 0.0f},
        StatusCase{"idle_ignores_elapsed", false, 5s, 0, 0.0f},
        StatusCase{"recording_without_start_time", true, std::nullopt, 0, 0.0f},
        StatusCase{"just_started", true, 0ns, 0, 0.0f}, StatusCase{"under_one_frame", true, 33ms, 0, 0.033f},
        StatusCase{"one_and_a_half_seconds", true, 1500ms, 45, 1.5f},
        StatusCase{"ten_seconds", true, 10s, 300, 10.0f}, StatusCase{"a_tenth", true, 100ms, 3, 0.1f},
        StatusCase{"nanoseconds_round_in_float", true, 3s + 999'999'999ns, 120, 4.0f},
        StatusCase{"hundred_million_seconds", true, std::chrono::seconds(100'000'000), 3'000'000'000u, 1e8f},
        StatusCase{"frames_saturate", true, std::chrono::seconds(200'000'000), 4'294'967'295u, 2e8f},
        StatusCase{"frames_just_below_the_limit", true, std::chrono::seconds(143'165'568), 4'294'967'040u,
                   143'165'568.0f},
        StatusCase{"frames_round_up_past_the_limit", true, std::chrono::seconds(143'165'584), 4'294'967'295u,
                   143'165'584.0f}),
    [](const auto& info) { return info.param.name; });

// Widened to a double, 0.1f would print as 0.10000000149011612, so the text must come from the
// float. A whole number keeps its ".0", and large values are written out without an exponent.
TEST(StatusJson, DurationIsTheFloatsShortestText) {
  EXPECT_EQ((RecordingStatus{true, 3, 0.1f}).to_json().dump(),
            R"({"is_recording":true,"frame_count":3,"duration_seconds":0.1,"paused":false})");
  EXPECT_EQ((RecordingStatus{true, 300, 10.0f}).to_json().dump(),
            R"({"is_recording":true,"frame_count":300,"duration_seconds":10.0,"paused":false})");
  EXPECT_EQ(
      (RecordingStatus{true, 4'294'967'295u, 2e8f}).to_json().dump(),
      R"({"is_recording":true,"frame_count":4294967295,"duration_seconds":200000000.0,"paused":false})");
}

}  // namespace
}  // namespace ravo::recording
