// Calls on paths when memory runs out for the thread that is to run one: a call waiting in line
// is never lost between the line and a thread. The allocations of one thread of this program
// fail while the case says so (the program's own operator new), which puts the fault where a
// nearly spent address space puts it, at once and every time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "core/threads/named_path_calls.h"
#include "tests/support/test_gate.h"

namespace {

// While `fail` is set, this thread's allocations fail; the first of them runs `before` first
// (once, its own allocations let through), where the case does what another thread would do
// at that moment.
struct FailingAllocations {
  bool fail = false;
  void (*before)(void*) = nullptr;
  void* context = nullptr;
};
thread_local FailingAllocations failing;

// This thread's allocations fail for as long as it lives.
struct AllocationsFail {
  explicit AllocationsFail(void (*before)(void*) = nullptr, void* context = nullptr) {
    failing = FailingAllocations{true, before, context};
  }
  ~AllocationsFail() { failing = FailingAllocations{}; }
  AllocationsFail(const AllocationsFail&) = delete;
  AllocationsFail& operator=(const AllocationsFail&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
  if (failing.fail) {
    if (auto* before = std::exchange(failing.before, nullptr)) {
      failing.fail = false;
      before(failing.context);
      failing.fail = true;
    }
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace korvel {
namespace {

using namespace std::chrono_literals;
using test_support::Gate;

bool within(std::chrono::milliseconds bound, auto done) {
  for (auto until = std::chrono::steady_clock::now() + bound;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

struct Line {
  explicit Line(NamedPathCalls& line_of) : calls(line_of) {}
  NamedPathCalls& calls;
  std::atomic<bool> first_ran{false};
  std::optional<NamedPathCalls::Ticket> first;
  std::optional<NamedPathCalls::Ticket> second;
};

// Two calls that come while a third holds the last place and its thread is being made: they
// wait in line behind it.
void two_calls_queue(void* context) {
  auto& line = *static_cast<Line*>(context);
  // Held by the function itself, as a small call is: handing it on to a thread takes no memory
  // but the thread's.
  auto first =
      line.calls.start([ran = &line.first_ran] { ran->store(true); }, std::chrono::seconds(5));
  auto second = line.calls.start([] {}, std::chrono::seconds(5));
  if (first) line.first = *first;
  if (second) line.second = *second;
}

// A place is left free with calls waiting when a call's thread found no memory while others
// queued behind it; the next waiter to look hands that place to the first call in line. When
// memory runs out for that call's thread too, the call goes back to its place in line, to run
// at its own waiter's look: it is not lost, nor its waiter left without an answer.
TEST(NamedPathCallsWithoutMemory, ACallHandedAFreePlaceStaysInLineWhenItsThreadFindsNoMemory) {
  NamedPathCalls calls(2);
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE(calls.start([gate] { gate->pass(); }, 10s));
  // Room for two places is made before any case allocates under its lock.
  ASSERT_TRUE(calls.start([] {}, 10s));
  ASSERT_TRUE(within(5s, [&] { return calls.under_way() == 1; }));

  Line line(calls);
  bool refused_for_memory = false;
  {
    AllocationsFail no_thread(&two_calls_queue, &line);
    try {
      (void)calls.start([] {}, 5s);
    } catch (const std::bad_alloc&) {
      refused_for_memory = true;
    }
  }
  ASSERT_TRUE(refused_for_memory);
  ASSERT_TRUE(line.first && line.second);
  ASSERT_EQ(calls.under_way(), 3u);  // the call held by the gate and the two in line

  // What the second waiter's look gives, made while memory runs out (nothing is checked there:
  // a check's own words need memory).
  const auto now = NamedPathCalls::Clock::now();
  std::optional<NamedPathCalls::Look> look;
  {
    AllocationsFail no_thread;
    try {
      look.emplace(calls.next_look(*line.second, std::nullopt, 5s, now));
    } catch (const std::bad_alloc&) {
    }
  }
  EXPECT_TRUE(look) << "the second waiter's look failed for want of the first one's thread";
  if (look) {
    EXPECT_EQ(look->refusal, std::nullopt);
  }
  EXPECT_EQ(calls.under_way(), 3u);

  // The first call's own waiter looks: the free place is its now, and it runs.
  const NamedPathCalls::Look own = calls.next_look(*line.first, std::nullopt, 5s, now);
  EXPECT_EQ(own.refusal, std::nullopt);
  EXPECT_TRUE(within(5s, [&] { return line.first_ran.load(); }));
  gate->release();
  EXPECT_TRUE(within(10s, [&] { return calls.under_way() == 0; }));
}

}  // namespace
}  // namespace korvel
