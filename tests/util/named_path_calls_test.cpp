// Calls on paths named from outside: each on a thread nobody joins, its waiter answering at its
// deadline in words while the call goes on, a late answer dropped with what it shares, and the
// calls under way bounded, those past the bound waiting for a place until their time to start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/named_path_calls.h"
#include "tests/support/test_gate.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

using test_support::Gate;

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

TEST(NamedPathCalls, PastTheBoundACallWaitsForAPlaceUntilItsTimeToStartAndIsRefusedPastTheWaiting) {
  NamedPathCalls calls(2, 2);
  auto gate = std::make_shared<Gate>();
  const auto later = NamedPathCalls::Clock::now() + 10s;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(calls.start([gate] { gate->pass(); }, later));
  }
  // Every place held by a stuck call: the next ones wait, and one that is not started by its
  // time is answered in the bound's words, never as a file system that did not answer.
  auto waited = run_named_path_call<int>(calls, 200ms, [] { return Result<int>(1); });
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, std::string(kTooManyText) + " (2)");
  auto ran_late = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(
      calls.start([ran_late] { ran_late->store(true); }, NamedPathCalls::Clock::now() + 50ms));
  auto ran = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(calls.start([ran] { ran->fetch_add(1); }, later));
  // The waiting room is full but for calls past their time, which make room.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(calls.start([ran] { ran->fetch_add(1); }, later));
  auto refused = calls.start([] {}, later);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::string(kTooManyText) + " (2)");
  // Once the stuck calls come back, the waiting ones run, in order, on their threads; the one
  // past its time never does.
  gate->release();
  ASSERT_TRUE(all_back(calls));
  EXPECT_EQ(ran->load(), 2);
  EXPECT_FALSE(ran_late->load());
  EXPECT_TRUE(run_named_path_call<int>(calls, 5s, [] { return Result<int>(1); }));
}

TEST(NamedPathCalls, ABurstFarPastTheBoundIsAnsweredWhole) {
  NamedPathCalls calls(4);
  constexpr int kBurst = 2000;
  auto answered = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> waiters;
  for (int w = 0; w < 8; ++w) {
    waiters.emplace_back([&calls, answered] {
      for (int i = 0; i < kBurst / 8; ++i) {
        auto value = run_named_path_call<int>(calls, 10s, [i] { return Result<int>(i); });
        if (value && *value == i) answered->fetch_add(1);
      }
    });
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(answered->load(), kBurst);
  EXPECT_TRUE(all_back(calls));
}

TEST(NamedPathCalls, TheOwnersEndWaitsForNoCallUnderWay) {
  auto gate = std::make_shared<Gate>();
  const auto since = std::chrono::steady_clock::now();
  {
    NamedPathCalls calls;
    ASSERT_TRUE(calls.start([gate] { gate->pass(); }, NamedPathCalls::Clock::now() + 10s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - since, 5s);
  gate->release();
}

}  // namespace
}  // namespace korvel
