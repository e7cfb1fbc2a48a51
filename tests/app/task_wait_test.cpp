// A task's wait that fails to begin (no memory for the timer's entry) leaves nothing of itself in
// its condition: a later notify reaches the waiters still there, never the task that went on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "app/waits/task_wait.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

// A host whose timer has no memory for an entry.
class NoRoomForTimers final : public TaskHost {
 public:
  void make_ready(SuspendableTask*) override {}
  void wake_at(TaskClock::time_point, std::weak_ptr<Sleeper>) override { throw std::bad_alloc(); }
  void run_blocking(BlockingCall call) override { call.refuse(); }
};

TEST(TaskWait, AWaitThatFailsToBeginLeavesNoSleeperForALaterNotify) {
  NoRoomForTimers host;
  TaskCondition condition;
  std::mutex mutex;
  bool failed = false;
  SuspendableTask task(host, [&] {
    std::unique_lock lock(mutex);
    try {
      condition.wait_until(
          lock, TaskClock::now() + 10s, [] { return false; }, nullptr);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  ASSERT_TRUE(task.has_stack());
  ASSERT_TRUE(task.run_slice());
  ASSERT_TRUE(failed);

  // A thread's wait behind it: the one notify is its own, long before the thread's deadline.
  bool told = false;
  bool waiting = false;
  std::atomic<bool> back{false};
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    waiting = true;
    (void)condition.wait_until(
        lock, TaskClock::now() + 60s, [&] { return told; }, nullptr);
    back.store(true);
  });
  // Once the mutex is had with `waiting` set, the thread sleeps on the condition.
  for (;;) {
    std::lock_guard lock(mutex);
    if (waiting) {
      told = true;
      break;
    }
  }
  condition.notify_one();
  for (int i = 0; i < 1000 && !back.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(back.load()) << "the notify went to the task that had gone on";
  condition.notify_all();
  waiter.join();
}

}  // namespace
}  // namespace korvel::app
