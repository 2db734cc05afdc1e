#include "capture/own_windows.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace ravo {
namespace {

// Captures that overlap (a page's and the command line's): the windows stay hidden until the
// last one ends, and the second never hides, and so never forgets, the first one's windows.
TEST(OwnWindows, OverlappingCapturesShowTheWindowsOnceWhenTheLastEnds) {
  testing::FakeShell shell;
  shell.windows = {"main", "settings"};
  shell.visible = {"main", "settings"};
  OwnWindows own(shell, std::chrono::milliseconds(0));
  {
    OwnWindows::Hidden first(own);
    {
      OwnWindows::Hidden second(own);
      EXPECT_TRUE(shell.visible.empty());
    }
    EXPECT_TRUE(shell.visible.empty()) << "the first capture still runs";
  }
  EXPECT_EQ(shell.visible, (std::set<std::string>{"main", "settings"}));
  EXPECT_EQ(shell.window_calls(),
            (std::vector<std::string>{"hide shown main,settings", "show main", "show settings"}));

  // A later capture starts afresh: what is shown now goes and comes back.
  shell.visible = {"settings"};
  { OwnWindows::Hidden third(own); }
  EXPECT_EQ(shell.visible, std::set<std::string>{"settings"});
}

}  // namespace
}  // namespace ravo
