// Code on a stack of its own: it leaves and goes on where it left, on whichever thread resumes it,
// with its frames and a thrown exception's unwinding whole across the switches; a stack that
// cannot be had is none, and its code never runs.
#include "platform/stack_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvel::platform {
namespace {

constexpr std::size_t kStack = std::size_t{256} << 10;
constexpr std::size_t kRoom = std::size_t{1} << 20;

// What the code saw, step by step, and the stack it runs on.
struct Leaving {
  std::optional<SwitchedStack> stack;
  std::vector<std::string> steps;
  std::vector<std::thread::id> threads;
};

[[gnu::noinline]] int throw_below(int depth) {
  volatile char frame[256] = {};
  if (depth == 0) throw std::runtime_error("from below");
  return throw_below(depth - 1) + frame[0];
}

// Read afresh at every call: the compiler takes a thread's id for one within a function, and the
// code may go on on another thread after it left.
[[gnu::noipa]] std::thread::id running_thread() {
  return std::this_thread::get_id();
}

void leaving_code(void* argument) {
  auto& run = *static_cast<Leaving*>(argument);
  // A frame of the code's own, which must outlast every switch.
  std::string kept = "kept";
  for (int round = 0; round < 3; ++round) {
    run.threads.push_back(running_thread());
    try {
      throw_below(16);
    } catch (const std::runtime_error& e) {
      run.steps.push_back(kept + " " + std::to_string(round) + " " + e.what());
    }
    run.stack->leave();
  }
  run.steps.push_back("returned");
}

TEST(StackSwitch, CodeGoesOnWhereItLeftOnWhicheverThreadResumesIt) {
  Leaving run;
  run.stack = SwitchedStack::make(kStack, kRoom, leaving_code, &run);
  ASSERT_TRUE(run.stack);
  EXPECT_TRUE(run.steps.empty()) << "the code starts at the first resume, not before";

  EXPECT_FALSE(run.stack->resume());
  bool returned = false;
  std::thread([&] { returned = run.stack->resume(); }).join();
  EXPECT_FALSE(returned);
  std::thread([&] { returned = run.stack->resume(); }).join();
  EXPECT_FALSE(returned);
  EXPECT_TRUE(run.stack->resume());

  EXPECT_EQ(run.steps, (std::vector<std::string>{"kept 0 from below", "kept 1 from below",
                                                 "kept 2 from below", "returned"}));
  ASSERT_EQ(run.threads.size(), 3u);
  EXPECT_EQ(run.threads[0], std::this_thread::get_id());
  EXPECT_NE(run.threads[1], std::this_thread::get_id());
  EXPECT_NE(run.threads[2], std::this_thread::get_id());
}

void deep_code(void* argument) {
  // Frames worth most of the stack: they fit the size asked for.
  auto& depth = *static_cast<int*>(argument);
  struct Down {
    static int into(int left) {
      volatile char frame[4096] = {};
      frame[left % sizeof frame] = 1;
      return left == 0 ? 0 : into(left - 1) + frame[left % sizeof frame];
    }
  };
  depth = Down::into(depth);
}

TEST(StackSwitch, TheCodeHasTheStackItAskedFor) {
  int depth = static_cast<int>(kStack / 4096) * 3 / 4;
  const int asked = depth;
  auto stack = SwitchedStack::make(kStack, kRoom, deep_code, &depth);
  ASSERT_TRUE(stack);
  EXPECT_TRUE(stack->resume());
  EXPECT_EQ(depth, asked);
}

void never_runs(void* argument) {
  *static_cast<bool*>(argument) = true;
}

TEST(StackSwitch, NoStackWithoutTheRoomBesideItAndItsCodeNeverRuns) {
  bool ran = false;
  // More address space than a process has.
  const auto stack = SwitchedStack::make(kStack, std::size_t{1} << 62, never_runs, &ran);
  EXPECT_FALSE(stack);
  EXPECT_FALSE(ran);
}

TEST(StackSwitch, AStackNeverResumedIsFreedWithoutRunningItsCode) {
  bool ran = false;
  { auto stack = SwitchedStack::make(kStack, kRoom, never_runs, &ran); }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvel::platform
