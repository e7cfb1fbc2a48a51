// The stops a blocking step watches where no event loop runs: a timer that is ready from its
// moment on, and the one stop that is ready once any of several is, which a wait watches as it
// watches any other.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "platform/end_events.h"
#include "platform/readiness_wait.h"
#include "platform/timed_stops.h"

namespace korvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether `stop` is ready within a short look.
Readiness look_at(files::StopToken stop) {
  // The handle is a default-made one, so the cases below expect only stopped or timed_out. A stop
  // that is not ready costs the full 30 ms of the look.
  auto waited = wait_readable(files::NativeHandle(), stop, Clock::now() + milliseconds(30));
  EXPECT_TRUE(waited.ok());
  // A failed wait is answered as ready, which no case expects, so the caller's comparison fails
  // too and the error is never read as a value.
  return waited.ok() ? *waited : Readiness::ready;
}

TEST(TimedStop, IsReadyFromItsMomentOnAndNotBeforeUntilArmedAgain) {
  const TimedStop timer = TimedStop::make();
  ASSERT_TRUE(timer.valid());
  EXPECT_EQ(look_at(timer.token()), Readiness::timed_out) << "made, never armed";
  timer.ready_at(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(look_at(timer.token()), Readiness::timed_out) << "armed for later";
  // The clock's zero point serves as a moment that has passed already.
  timer.ready_at(Clock::time_point{});
  EXPECT_EQ(look_at(timer.token()), Readiness::stopped) << "armed for now";
  // Nothing is armed between these two looks: a wait that used up the timer's readiness would make
  // the second one time out.
  EXPECT_EQ(look_at(timer.token()), Readiness::stopped) << "stays ready once it is";
  // Arming a timer that is ready takes its readiness back.
  timer.ready_at(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(look_at(timer.token()), Readiness::timed_out) << "armed again for later";
  // The wait is made directly here, with 2000 ms instead of the 30 ms of look_at, so a slow
  // machine has room to reach a moment 5 ms away.
  timer.ready_at(Clock::now() + milliseconds(5));
  auto waited =
      wait_readable(files::NativeHandle(), timer.token(), Clock::now() + milliseconds(2000));
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(*waited, Readiness::stopped) << "its moment comes while a wait watches it";
}

TEST(FirstReady, IsReadyOnceAnyOfItsStopsIsAndNotBefore) {
  struct Case {
    const char* what;
    bool first_pipe_set;
    bool second_pipe_set;
    std::optional<milliseconds> timer_in;  // none: never armed
    Readiness expected;
  };
  const Case cases[] = {
      {"none ready", false, false, std::nullopt, Readiness::timed_out},
      {"the timer is for later", false, false, milliseconds(3'600'000), Readiness::timed_out},
      {"the first pipe", true, false, std::nullopt, Readiness::stopped},
      {"the second pipe", false, true, std::nullopt, Readiness::stopped},
      {"the timer's moment passed", false, false, milliseconds(0), Readiness::stopped},
      {"all of them", true, true, milliseconds(0), Readiness::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = SignalSafePipe::open();
    auto second = SignalSafePipe::open();
    ASSERT_TRUE(first.ok() && second.ok());
    const TimedStop timer = TimedStop::make();
    ASSERT_TRUE(timer.valid());
    const std::vector<files::StopToken> stops{first->token(), timer.token(), second->token()};
    // The stops are joined before any of them is ready, so what is set below has to reach a joined
    // stop that exists already.
    const FirstReady any = first_ready_of(stops);
    ASSERT_TRUE(any.valid());
    ASSERT_TRUE(any.token().can_stop());
    if (c.first_pipe_set) first->put(1);
    if (c.second_pipe_set) second->put(1);
    // This asks whether a time is given, not whether it is above zero: milliseconds(0) arms the
    // timer for now, while nullopt leaves it unarmed.
    if (c.timer_in) timer.ready_at(Clock::now() + *c.timer_in);
    EXPECT_EQ(look_at(any.token()), c.expected);
  }
}

TEST(FirstReady, MovedItKeepsItsStopsAndTheOneMovedFromStopsNothing) {
  auto pipe = SignalSafePipe::open();
  ASSERT_TRUE(pipe.ok());
  const std::vector<files::StopToken> stops{pipe->token()};
  FirstReady made = first_ready_of(stops);
  ASSERT_TRUE(made.valid());
  FirstReady kept;
  EXPECT_FALSE(kept.valid());
  EXPECT_FALSE(kept.token().can_stop());
  kept = std::move(made);
  EXPECT_FALSE(made.valid());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  EXPECT_FALSE(made.token().can_stop());
  ASSERT_TRUE(kept.valid());
  // Timing out first shows that the move itself makes nothing ready; the pipe set afterwards must
  // then still reach the new owner.
  EXPECT_EQ(look_at(kept.token()), Readiness::timed_out);
  pipe->put(1);
  EXPECT_EQ(look_at(kept.token()), Readiness::stopped);
}

}  // namespace
}  // namespace korvel::platform
