// The quit signals: the first of a kind is a request the host reads and quits on in order; the
// second of the same kind must end a program whose orderly quit hangs.
#include "platform/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
