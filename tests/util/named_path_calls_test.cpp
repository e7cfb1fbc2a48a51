// Calls on paths named from outside: each on a thread nobody joins, its waiter answering at its
// deadline in words while the call goes on, a late answer dropped with what it shares, and the
// calls under way bounded, those past the bound refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/threads/named_path_calls.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// A file system that answers only when the test lets it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  // Bounded so that a fault fails the test instead of hanging it.
  void pass() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return open; });
  }
};

// Waits, bounded, until no call is under way any more.
bool all_back(const NamedPathCalls& calls) {
  for (int i = 0; i < 1000 && calls.under_way() > 0; ++i) std::this_thread::sleep_for(10ms);
  return calls.under_way() == 0;
}

TEST(NamedPathCalls, AnAnswerInTimeIsTheCallsOwnValueOrError) {
  NamedPathCalls calls;
  auto value = run_named_path_call<int>(calls, 5s, [] { return Result<int>(7); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  auto failed =
      run_named_path_call<int>(calls, 5s, [] { return Result<int>(Error{"no such file"}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such file");
  EXPECT_TRUE(all_back(calls));
}

TEST(NamedPathCalls, AHungCallIsAnsweredInWordsAtItsDeadlineAndItsLateAnswerDropped) {
  NamedPathCalls calls;
  auto gate = std::make_shared<Gate>();
  const auto since = std::chrono::steady_clock::now();
  auto answer = run_named_path_call<std::string>(calls, 200ms, [gate] {
    gate->pass();
    return Result<std::string>(std::string("late"));
  });
  EXPECT_GE(std::chrono::steady_clock::now() - since, 200ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "its file system did not answer within 200 ms");
  EXPECT_EQ(calls.under_way(), 1u);
  // Its answer comes after its waiter has gone, into what they shared alone.
  gate->release();
  EXPECT_TRUE(all_back(calls));
}

TEST(NamedPathCalls, PastTheBoundACallIsRefusedAtOnceAndTheBoundFreesAsCallsComeBack) {
  NamedPathCalls calls(2);
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(calls.start([gate] { gate->pass(); }));
  }
  auto refused = calls.start([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::string(kTooManyText) + " (2)");
  auto waited = run_named_path_call<int>(calls, 5s, [] { return Result<int>(1); });
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, std::string(kTooManyText) + " (2)");
  gate->release();
  ASSERT_TRUE(all_back(calls));
  EXPECT_TRUE(run_named_path_call<int>(calls, 5s, [] { return Result<int>(1); }));
}

TEST(NamedPathCalls, TheOwnersEndWaitsForNoCallUnderWay) {
  auto gate = std::make_shared<Gate>();
  const auto since = std::chrono::steady_clock::now();
  {
    NamedPathCalls calls;
    ASSERT_TRUE(calls.start([gate] { gate->pass(); }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - since, 5s);
  gate->release();
}

}  // namespace
}  // namespace korvel
