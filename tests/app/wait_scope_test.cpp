// How a scope ends the waits registered with it: a waiting thread wakes at once with the scope's
// text, a scope inside another ends with the outer one's text, and a wait that starts in an ended
// scope does not wait at all; an answer that came first still wins. A scope's end can also be
// watched as a descriptor and a flag.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/waits/one_shot.h"
#include "app/waits/scope_stop.h"
#include "app/waits/scopes_for_tests.h"
#include "app/waits/task_wait.h"
#include "app/waits/wait_scope.h"
#include "core/files/handle_linux.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongWait = 60s;

TEST(WaitScope, ItsEndWakesAWaitingThreadWithTheTextOfTheScopeThatEnded) {
  struct Case {
    bool end_outer;
    std::string text;
  };
  for (const Case& c : {Case{true, "the application is closing"}, Case{false, "command done"}}) {
    WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
    WaitScope command(application, "command done");
    OneShot<int> shot;
    auto sender = shot.sender();
    WaitEnd end = WaitEnd::filled;
    std::thread waiter([&] { end = shot.wait_for(kLongWait, command); });
    std::this_thread::sleep_for(50ms);
    (c.end_outer ? application : command).end();
    waiter.join();
    EXPECT_EQ(end, WaitEnd::scope_ended) << c.text;
    EXPECT_EQ(command.end_text(), c.text);
  }
}

TEST(WaitScope, AWaitInAnEndedScopeDoesNotStartButAnAnswerStillWins) {
  WaitScope scope = WaitScopeForTests::root("gone");
  scope.end();
  EXPECT_FALSE(pause_in(scope, kLongWait));
  OneShot<int> empty;
  auto keep = empty.sender();
  EXPECT_EQ(empty.wait_for(kLongWait, scope), WaitEnd::scope_ended);
  OneShot<int> answered;
  answered.sender()(ReplyOutcome<int>(7));
  EXPECT_EQ(answered.wait_for(kLongWait, scope), WaitEnd::filled);
}

TEST(WaitScope, AWaitOfAnotherScopeIsLeftToItsDeadline) {
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  WaitScope ended(application, "gone");
  WaitScope other(application, "other");
  ended.end();
  EXPECT_TRUE(pause_in(other, 10ms));
  EXPECT_FALSE(other.ended());
}

// Whether `fd` is readable now.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ScopeStop, ItsDescriptorAndFlagTellTheScopesEndAndOnlyThat) {
  for (const bool ended_before : {false, true}) {
    SCOPED_TRACE(ended_before ? "ended before" : "ended after");
    WaitScope scope = WaitScopeForTests::root("gone");
    if (ended_before) scope.end();
    const ScopeStop stop(scope);
    ASSERT_TRUE(stop.token().can_stop());
    EXPECT_EQ(readable(files::fd_of(stop.token())), ended_before);
    EXPECT_EQ(stop.requested().load(), ended_before);
    scope.end();
    EXPECT_TRUE(readable(files::fd_of(stop.token())));
    EXPECT_TRUE(stop.requested().load());
  }
}

// An end reaches the scopes inside one after another; from its first instant each of them is
// ending, though not yet ended, so that nothing starts in one the end has yet to reach.
TEST(WaitScope, ScopesInsideAnEndingOneAreEndingBeforeTheEndReachesThem) {
  WaitScope application = WaitScopeForTests::root(std::string(kApplicationClosingText));
  WaitScope first(application, "first");
  std::optional<WaitScope> inner;
  bool seen_ending = false;
  bool seen_ended = true;
  // Reached before the end goes on to the scope made inside after it.
  const WaitScope::Watch watch = first.on_end([&] {
    seen_ending = inner->ending();
    seen_ended = inner->ended();
  });
  inner.emplace(first, "inner");
  WaitScope outside = WaitScopeForTests::root("outside");
  EXPECT_FALSE(inner->ending());
  application.end();
  EXPECT_TRUE(seen_ending);
  EXPECT_FALSE(seen_ended);
  EXPECT_TRUE(inner->ending());
  EXPECT_TRUE(inner->ended());
  EXPECT_FALSE(outside.ending());
}

}  // namespace
}  // namespace korvel::app
