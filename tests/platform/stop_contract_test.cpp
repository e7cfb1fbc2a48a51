// What the stops a blocking step watches promise on every system, met through their headers alone
// (the wake event, the timed stop, the first of several, an end event's pipe, and the wait that
// watches them): a stop is ready from its moment, its set or its put on, stays ready until it is
// cleared, armed again or taken from, and ends a wait at once. The same cases run on Linux and, in
// the Windows build, under Wine.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "platform/end_events.h"
#include "platform/readiness_wait.h"
#include "platform/timed_stops.h"
#include "platform/wake_event.h"

namespace korvel::platform {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// How a wait for the stop alone ends, given `left` before it gives up.
Readiness waited(files::StopToken stop, steady_clock::duration left) {
  auto ended = wait_readable(files::NativeHandle{}, stop, steady_clock::now() + left);
  EXPECT_TRUE(ended.ok());
  return ended ? *ended : Readiness::timed_out;
}

// Far enough off that no stall of a busy machine reaches it while a case runs.
constexpr auto kFarOff = 60s;
// A wait that is meant to give up, short.
constexpr auto kShort = 20ms;
// A wait that is meant to end by its stop: it would end at this bound only if the stop failed.
constexpr auto kLong = 30s;

TEST(StopContract, AWakeEventIsReadyFromItsSetUntilItIsCleared) {
  const WakeEvent wake = WakeEvent::make();
  ASSERT_TRUE(wake.valid());
  ASSERT_TRUE(wake.token().can_stop());
  EXPECT_EQ(waited(wake.token(), kShort), Readiness::timed_out);
  wake.set();
  EXPECT_EQ(waited(wake.token(), kLong), Readiness::stopped);
  // A wait does not take the set: every later one sees it too, a second set changes nothing.
  EXPECT_EQ(waited(wake.token(), kLong), Readiness::stopped);
  wake.set();
  EXPECT_EQ(waited(wake.token(), kLong), Readiness::stopped);
  wake.clear();
  EXPECT_EQ(waited(wake.token(), kShort), Readiness::timed_out);
  wake.set();
  EXPECT_EQ(waited(wake.token(), kLong), Readiness::stopped);
}

TEST(StopContract, ATimedStopIsReadyFromItsMomentUntilItIsArmedAgain) {
  const TimedStop stop = TimedStop::make();
  ASSERT_TRUE(stop.valid());
  // Not armed: never ready.
  EXPECT_EQ(waited(stop.token(), kShort), Readiness::timed_out);
  stop.ready_at(steady_clock::now() + kFarOff);
  EXPECT_EQ(waited(stop.token(), kShort), Readiness::timed_out);
  // A moment that has passed, and the clock's zero, make it ready at once, and it stays so.
  stop.ready_at(steady_clock::now() - 1s);
  EXPECT_EQ(waited(stop.token(), kLong), Readiness::stopped);
  EXPECT_EQ(waited(stop.token(), kLong), Readiness::stopped);
  stop.ready_at(steady_clock::time_point{});
  EXPECT_EQ(waited(stop.token(), kLong), Readiness::stopped);
  // Armed again for later, it is not ready until then.
  stop.ready_at(steady_clock::now() + kFarOff);
  EXPECT_EQ(waited(stop.token(), kShort), Readiness::timed_out);
  // A near moment is reached while the wait lasts.
  stop.ready_at(steady_clock::now() + 50ms);
  EXPECT_EQ(waited(stop.token(), kLong), Readiness::stopped);
}

TEST(StopContract, TheFirstOfSeveralIsReadyOnceAnyOfThemIsAndStaysSo) {
  const WakeEvent first = WakeEvent::make();
  const WakeEvent second = WakeEvent::make();
  const TimedStop timer = TimedStop::make();
  ASSERT_TRUE(first.valid() && second.valid() && timer.valid());
  timer.ready_at(steady_clock::now() + kFarOff);
  const std::array stops = {first.token(), second.token(), timer.token()};
  for (std::size_t which = 0; which < stops.size(); ++which) {
    first.clear();
    second.clear();
    timer.ready_at(steady_clock::now() + kFarOff);
    const FirstReady any = first_ready_of(stops);
    ASSERT_TRUE(any.valid());
    EXPECT_EQ(waited(any.token(), kShort), Readiness::timed_out) << which;
    if (which == 0) first.set();
    if (which == 1) second.set();
    if (which == 2) timer.ready_at(steady_clock::now() - 1s);
    EXPECT_EQ(waited(any.token(), kLong), Readiness::stopped) << which;
    EXPECT_EQ(waited(any.token(), kLong), Readiness::stopped) << which;
  }
}

TEST(StopContract, AnEndEventsPipeIsReadyWhileAPutByteWaitsAndGivesTheBytesInTheirOrder) {
  auto pipe = SignalSafePipe::open();
  ASSERT_TRUE(pipe.ok());
  const files::StopToken stop = pipe->token();
  ASSERT_TRUE(stop.can_stop());
  EXPECT_EQ(waited(stop, kShort), Readiness::timed_out);
  pipe->put(2);
  pipe->put(15);
  EXPECT_EQ(waited(stop, kLong), Readiness::stopped);
  EXPECT_EQ(waited(stop, kLong), Readiness::stopped) << "a wait takes no byte";
  // A take gives what waits, the bytes in the order they were put, and may give them in parts.
  std::vector<unsigned char> taken;
  while (taken.size() < 2 && waited(stop, kLong) == Readiness::stopped) {
    unsigned char into[8] = {};
    auto count = pipe->take(into);
    ASSERT_TRUE(count.ok());
    ASSERT_GT(*count, 0u);
    taken.insert(taken.end(), into, into + *count);
  }
  EXPECT_EQ(taken, (std::vector<unsigned char>{2, 15}));
  EXPECT_EQ(waited(stop, kShort), Readiness::timed_out) << "every byte was taken";
}

}  // namespace
}  // namespace korvel::platform
