// The end both programs' scopes are built on: the first end holds, each watch runs once, and a
// watch dropped before its turn never runs, even when an earlier watch drops it during the end.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/scope/scope_ending.h"

namespace korvel::scoping {
namespace {

TEST(ScopeEnding, TheFirstEndHoldsAndEachWatchRunsOnce) {
  auto ending = Ending<std::string>::make();
  std::vector<std::string> ran;
  Watch first = ending->on_end([&] { ran.push_back("first:" + *ending->why()); });
  Watch dropped = ending->on_end([&] { ran.push_back("dropped"); });
  dropped = Watch{};
  EXPECT_FALSE(ending->ended());
  EXPECT_EQ(ending->why(), std::nullopt);

  std::vector<std::string> before_watches;
  EXPECT_TRUE(ending->end("the application is closing", [&] { before_watches = ran; }));
  EXPECT_FALSE(ending->end("the connection was lost"));
  EXPECT_TRUE(ending->ended());
  EXPECT_EQ(ending->why(), "the application is closing");
  // What the owner does at its end comes before any watch.
  EXPECT_TRUE(before_watches.empty());
  EXPECT_EQ(ran, (std::vector<std::string>{"first:the application is closing"}));

  // A watch made after the end runs at once, and there is nothing left to drop.
  Watch late = ending->on_end([&] { ran.push_back("late"); });
  late = Watch{};
  EXPECT_EQ(ran, (std::vector<std::string>{"first:the application is closing", "late"}));
}

TEST(ScopeEnding, AWatchDroppedByAnEarlierOneDuringTheEndDoesNotRun) {
  auto ending = Ending<int>::make();
  std::vector<std::string> ran;
  // What the second watch wakes is gone once the first has run: it must not run after it.
  auto woken = std::make_unique<Watch>();
  Watch first = ending->on_end([&] {
    ran.push_back("first");
    woken.reset();
    // A watch made during the end runs at once.
    Watch during = ending->on_end([&] { ran.push_back("made during the end"); });
  });
  *woken = ending->on_end([&] { ran.push_back("dropped by the first"); });
  Watch third = ending->on_end([&] { ran.push_back("third"); });
  EXPECT_TRUE(ending->end(7));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "made during the end", "third"}));
}

TEST(ScopeEnding, AWatchOutlivingItsScopeDropsNothing) {
  Watch outlives;
  {
    auto ending = Ending<int>::make();
    outlives = ending->on_end([] { FAIL() << "the scope never ended"; });
  }
  outlives = Watch{};
}

}  // namespace
}  // namespace korvel::scoping
