// Calls on paths named from outside: each on a thread nobody joins, its waiter answering at its
// deadline in words while the call goes on, a late answer dropped with what it shares, and the
// calls under way bounded, those past the bound waiting for a place until their time to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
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

// A call that throws is answered with its words on its own thread, where nothing may be thrown;
// one that runs out of memory, with words its waiter made before the call.
TEST(NamedPathCalls, ACallThatThrowsIsAnsweredInWords) {
  NamedPathCalls calls;
  auto failed = run_named_path_call<int>(
      calls, 5s, []() -> Result<int> { throw std::runtime_error("the disk went away"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the disk went away");
  auto no_memory =
      run_named_path_call<int>(calls, 5s, []() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(no_memory);
  EXPECT_EQ(no_memory.error().message, kNoMemoryForTheCallText);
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

// The calls ahead of a line of waiters: each holds its place until the case ends (a file
// system that stopped answering) or for a while (a healthy one, slow or quick).
struct Ahead {
  int count = 0;
  std::chrono::milliseconds bound{0};
  std::chrono::milliseconds holds{0};  // zero: until the case ends
};

struct LineCase {
  const char* name;
  std::size_t places;
  std::size_t most_waiting;
  Ahead ahead;
  int waiters;
  std::chrono::milliseconds work;   // each waiter's own call
  std::chrono::milliseconds limit;  // each waiter's bound for it
  std::string refusal;              // every waiter's answer; empty: every call served
};

TEST(NamedPathCalls, AWaitingCallIsServedInOrderBehindHealthyCallsAndRefusedOnlyInTheWordsOfWhy) {
  const LineCase cases[] = {
      // The whole line takes far longer than any one waiter's bound, every call coming back;
      // each call's own bound is a hundred times its work, so a busy machine keeps within it.
      {"a healthy burst", 2, 1000, {}, 400, 10ms, 1000ms, ""},
      // Each call ahead is slower than a waiter's bound but within its own.
      {"slow healthy calls ahead", 2, 1000, {2, 5s, 300ms}, 4, 0ms, 100ms, ""},
      {"stuck calls ahead",
       2,
       1000,
       {2, 50ms, 0ms},
       4,
       0ms,
       100ms,
       std::string(kTooManyText) + " (2)"},
      {"the line full", 1, 2, {3, 5s, 0ms}, 2, 0ms, 100ms, std::string(kLineFullText) + " (2)"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    NamedPathCalls calls(c.places, c.most_waiting);
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < c.ahead.count; ++i) {
      const auto holds = c.ahead.holds;
      ASSERT_TRUE(calls.start(
          [gate, holds] {
            if (holds == 0ms) {
              gate->pass();
            } else {
              std::this_thread::sleep_for(holds);
            }
          },
          c.ahead.bound));
    }
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::mutex mutex;
    std::vector<std::string> answers;
    std::vector<std::thread> waiters;
    const int threads = std::min(c.waiters, 8);
    for (int t = 0; t < threads; ++t) {
      waiters.emplace_back([&, t] {
        for (int i = t; i < c.waiters; i += threads) {
          auto answer = run_named_path_call<int>(calls, c.limit, [ran, work = c.work, i] {
            ran->fetch_add(1);
            std::this_thread::sleep_for(work);
            return Result<int>(i);
          });
          const std::lock_guard lock(mutex);
          answers.push_back(answer ? (*answer == i ? "" : "the wrong answer")
                                   : answer.error().message);
        }
      });
    }
    for (auto& waiter : waiters) waiter.join();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(c.waiters));
    for (const std::string& answer : answers) EXPECT_EQ(answer, c.refusal);
    // A refused call never runs, not even once the calls ahead come back.
    gate->release();
    ASSERT_TRUE(all_back(calls));
    EXPECT_EQ(ran->load(), c.refusal.empty() ? c.waiters : 0);
    EXPECT_TRUE(run_named_path_call<int>(calls, 5s, [] { return Result<int>(1); }));
  }
}

TEST(NamedPathCalls, AWaiterThatLeavesTakesItsCallOutOfTheLine) {
  NamedPathCalls calls(1, 4);
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE(calls.start([gate] { gate->pass(); }, 5s));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto waiting = calls.start([ran] { ran->store(true); }, 5s);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(calls.under_way(), 2u);
  calls.withdraw(*waiting);
  EXPECT_EQ(calls.under_way(), 1u);
  gate->release();
  ASSERT_TRUE(all_back(calls));
  EXPECT_FALSE(ran->load());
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
    ASSERT_TRUE(calls.start([gate] { gate->pass(); }, 10s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - since, 5s);
  gate->release();
}

}  // namespace
}  // namespace korvel
