// What a child held by its handle promises on every system, met through its header alone: none is
// had but from a start; a child's end is seen without a reap and told by its reap, once; a wait
// for its end tells it from a stop and from a limit that passed; a request to end reaches it; a
// handle moved on holds the child alone. The child is child_words.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/child_process.h"
#include "platform/local_boundary/owned_child.h"
#include "platform/local_boundary/program.h"
#include "platform/timed_stops.h"
#include "tests/support/under_wine.h"

namespace korvel::platform::local_boundary {
namespace {

using namespace std::chrono_literals;

const Program kChild = Program::own(KORVEL_CHILD_WORDS);

// child_words started with `words`: "--words" ends at once with status 7, "--wait" waits.
ChildProcess started(const std::vector<std::string>& words) {
  auto child = start_detached(kChild, words, nullptr, node_environment());
  EXPECT_TRUE(child) << child.error().full_text();
  return child ? std::move(*child) : ChildProcess();
}

// Ends a child a failed case leaves behind.
struct EndedAtScopeEnd {
  ChildProcess& child;
  ~EndedAtScopeEnd() {
    if (child.valid()) (void)child.kill_group_and_reap(10s);
  }
};

TEST(OwnedChildContract, NoneIsHadButFromAStartAndAnExitSaysHowItEnded) {
  ChildProcess none;
  EXPECT_FALSE(none.valid());
  ChildExit by_code;
  by_code.exit_code = 3;
  EXPECT_EQ(by_code.text(), "exit code: 3");
  ChildExit by_signal;
  by_signal.signal = 9;
  EXPECT_EQ(by_signal.text(), "signal: 9");
}

TEST(OwnedChildContract, AnEndIsSeenWithoutAReapAndToldByTheReapOnce) {
  ChildProcess child = started({"--words"});
  ASSERT_TRUE(child.valid());
  EndedAtScopeEnd ender{child};
  EXPECT_TRUE(child.id().valid());
  child.await_end_unreaped();
  EXPECT_TRUE(child.ends_within(0ms)) << "it has ended";
  EXPECT_FALSE(child.reaped()) << "seeing the end reaps nothing";
  EXPECT_EQ(child.wait_end(0ms, {}), ChildProcess::EndWait::ended);
  const auto exit = child.reap_if_ended();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exit_code, std::optional<int>(7)) << exit->text();
  EXPECT_EQ(exit->text(), "exit code: 7");
  EXPECT_TRUE(child.reaped());
  const auto again = child.reap_if_ended();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->exit_code.has_value()) << "its end is told once: " << again->text();
  EXPECT_TRUE(again->wait_error) << again->text();
}

TEST(OwnedChildContract, AWaitForTheEndTellsItFromAStopAndFromTheLimit) {
  ChildProcess child = started({"--wait"});
  ASSERT_TRUE(child.valid());
  EndedAtScopeEnd ender{child};
  EXPECT_FALSE(child.reap_if_ended().has_value()) << "none while it runs, without a wait";
  EXPECT_FALSE(child.ends_within(50ms));

  const TimedStop stop = TimedStop::make();
  ASSERT_TRUE(stop.valid());
  EXPECT_EQ(child.wait_end(50ms, stop.token()), ChildProcess::EndWait::running);
  stop.ready_at(std::chrono::steady_clock::time_point{});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait_end(std::chrono::hours(1), stop.token()), ChildProcess::EndWait::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "the stop ends the wait";

  const files::SystemError forced = child.end_by_force(ChildProcess::Reach::with_its_group);
  ASSERT_FALSE(forced) << forced.message();
  ASSERT_TRUE(child.ends_within(10s));
  EXPECT_EQ(child.wait_end(0ms, stop.token()), ChildProcess::EndWait::ended)
      << "its end is looked at before the stop";
  EXPECT_FALSE(child.reaped());
  const ChildExit exit = child.reap();
  EXPECT_FALSE(exit.wait_error) << exit.text();
  EXPECT_NE(exit.exit_code, std::optional<int>(0)) << exit.text();
  EXPECT_TRUE(child.reaped());
}

TEST(OwnedChildContract, ARequestToEndReachesTheChild) {
  if (korvel::testing::under_wine()) {
    GTEST_SKIP() << "Wine hands no generated console event (the Ctrl+Break asked with) to a "
                    "child's process group";
  }
  ChildProcess child = started({"--wait"});
  ASSERT_TRUE(child.valid());
  EndedAtScopeEnd ender{child};
  child.ask_to_end(ChildProcess::Reach::with_its_group);
  EXPECT_TRUE(child.ends_within(20s)) << "asked, it ends well before its own minute";
  const ChildExit exit = child.reap();
  EXPECT_FALSE(exit.wait_error) << exit.text();
  EXPECT_NE(exit.exit_code, std::optional<int>(0)) << exit.text();
  child.ask_to_end(ChildProcess::Reach::child);
  EXPECT_FALSE(child.end_by_force(ChildProcess::Reach::child)) << "nothing to reach once reaped";
}

TEST(OwnedChildContract, AHandleMovedOnHoldsTheChildAlone) {
  ChildProcess first = started({"--words"});
  ASSERT_TRUE(first.valid());
  const files::ProcessId id = first.id();
  ChildProcess second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): what a move leaves
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(second.id(), id);
  ChildProcess third;
  third = std::move(second);
  EXPECT_FALSE(second.valid());  // NOLINT(bugprone-use-after-move)
  EndedAtScopeEnd ender{third};
  EXPECT_EQ(third.reap().exit_code, std::optional<int>(7));
}

}  // namespace
}  // namespace korvel::platform::local_boundary
