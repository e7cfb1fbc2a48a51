// The door's end events and its waits: a wait for input gives up at its stop or its deadline,
// a pipe a handler writes to never holds the writer, and an end event the program was started
// with ignored stays ignored where that is asked.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/end_events.h"
#include "platform/readiness_wait.h"

namespace korvel::platform {
namespace {

using Clock = std::chrono::steady_clock;

SignalSafePipe open_pipe() {
  auto pipe = SignalSafePipe::open();
  EXPECT_TRUE(pipe.ok());
  return std::move(*pipe);
}

TEST(ReadinessWait, GivesUpAtItsStopOrItsDeadlineAndAStopWinsOverInput) {
  struct Case {
    const char* what;
    bool input_given;
    bool has_input;
    bool stop_set;
    bool bounded;
    Readiness expected;
  };
  const Case cases[] = {
      {"input there", true, true, false, false, Readiness::ready},
      {"input there, bounded", true, true, false, true, Readiness::ready},
      {"stop set beside input", true, true, true, false, Readiness::stopped},
      {"stop set, no input yet", true, false, true, true, Readiness::stopped},
      {"nothing before the deadline", true, false, false, true, Readiness::timed_out},
      {"no input handle: the stop alone", false, false, true, false, Readiness::stopped},
      {"no input handle: a pause", false, false, false, true, Readiness::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignalSafePipe input = open_pipe();
    const SignalSafePipe stop = open_pipe();
    if (c.has_input) input.put('x');
    if (c.stop_set) stop.put(1);
    const files::NativeHandle watched =
        c.input_given ? input.token().handle() : files::NativeHandle();
    std::optional<Clock::time_point> until;
    if (c.bounded) until = Clock::now() + std::chrono::milliseconds(50);
    auto waited = wait_readable(watched, stop.token(), until);
    ASSERT_TRUE(waited.ok());
    EXPECT_EQ(*waited, c.expected);
  }
}

TEST(ReadinessWait, ADeadlineThatPassedIsNoWait) {
  const SignalSafePipe input = open_pipe();
  auto waited = wait_readable(input.token().handle(), files::StopToken(), Clock::now());
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(*waited, Readiness::timed_out);
}

TEST(SignalSafePipe, ABytePutStaysReadyUntilTakenAndAFullPipeNeverHoldsTheWriter) {
  const SignalSafePipe pipe = open_pipe();
  // Far more than a pipe holds: a put that waited for room would never return here.
  for (int i = 0; i < 200'000; ++i) pipe.put(static_cast<unsigned char>(i % 7 + 1));
  auto ready =
      wait_readable(files::NativeHandle(), pipe.token(), Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(*ready, Readiness::stopped);

  unsigned char bytes[4] = {};
  auto taken = pipe.take(bytes);
  ASSERT_TRUE(taken.ok());
  ASSERT_EQ(*taken, 4u);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
}

// The disposition of SIGHUP, put back as the test found it.
class HangUpKept {
 public:
  HangUpKept() { ::sigaction(SIGHUP, nullptr, &before_); }
  ~HangUpKept() { ::sigaction(SIGHUP, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

void no_action(int) {}

TEST(EndEvents, AnEventStartedIgnoredStaysIgnoredOnlyWhereThatIsAsked) {
  struct Case {
    const char* what;
    bool started_ignored;
    bool keep_ignored;
    bool caught;
  };
  const Case cases[] = {
      {"ignored, kept so", true, true, false},
      {"ignored, taken over", true, false, true},
      {"default, kept", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HangUpKept kept;
    ::signal(SIGHUP, c.started_ignored ? SIG_IGN : SIG_DFL);
    auto caught =
        catch_end_event(kHangUpEvent, {.handler = &no_action, .keep_ignored = c.keep_ignored});
    ASSERT_TRUE(caught.ok());
    EXPECT_EQ(*caught, c.caught);
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, c.caught ? &no_action : SIG_IGN);
    // Given back, an event that is ignored stays so; a caught one has its default again.
    release_end_event(kHangUpEvent);
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, c.caught ? SIG_DFL : SIG_IGN);
  }
}

}  // namespace
}  // namespace korvel::platform
