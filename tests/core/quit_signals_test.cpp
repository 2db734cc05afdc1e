// The quit signals: the first of a kind is a request the host reads and quits on in order; the
// second of the same kind must end a program whose orderly quit hangs.
#include "platform/quit_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace ravo {
namespace {

class QuitSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalsTest, TheFirstIsTakenAsARequest) {
  QuitSignals quit;
  ASSERT_GE(quit.fd(), 0);
  EXPECT_FALSE(quit.take());
  ASSERT_EQ(::raise(GetParam()), 0);  // handled synchronously on this thread
  EXPECT_EQ(quit.take(), GetParam());
  EXPECT_FALSE(quit.take());
}

// A program whose quit hangs after the first signal (a recording that never stops): the same
// signal again must end it with the system's default action.
TEST_P(QuitSignalsTest, TheSecondOfTheKindEndsAProgramThatHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        QuitSignals quit;
        ::raise(signal);
        if (quit.take() != signal) ::_exit(3);
        // The default action is back as soon as the first has been taken.
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        if (now.sa_handler != SIG_DFL) ::_exit(4);
        ::raise(signal);
        ::_exit(0);  // still here: the second signal was swallowed too
      },
      ::testing::KilledBySignal(signal), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           return std::string(QuitSignals::name(info.param)).substr(3);
                         });

// The pipe is close-on-exec from the moment it exists: a program started meanwhile by another
// thread (FFmpeg, the browser) must hold neither end.
TEST(QuitSignalsTest, BothEndsOfThePipeAreClosedOnExec) {
  QuitSignals quit;
  struct stat pipe {};
  ASSERT_EQ(::fstat(quit.fd(), &pipe), 0);
  int ends = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_ino != pipe.st_ino) continue;
    ++ends;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_EQ(ends, 2);
}

// Ending the object hands the signals back to whoever had them before.
TEST(QuitSignalsTest, PutsThePreviousHandlersBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  {
    QuitSignals quit;
    struct sigaction during {};
    ::sigaction(SIGHUP, nullptr, &during);
    EXPECT_NE(during.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace ravo
