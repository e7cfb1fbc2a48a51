// What a desktop task's own stack costs: a task posted and run to its end (its stack had, switched
// to once and freed), and a wait that gives the worker back and is resumed, as two tasks hand a
// turn to each other.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/waits/scopes_for_tests.h"
#include "app/waits/task_pool.h"

namespace {

using korvel::app::TaskClock;
using korvel::app::TaskCondition;
using korvel::app::TaskPool;
using korvel::app::WaitScope;
using korvel::app::WaitScopeForTests;

// Lets the benchmark's thread wait for the tasks it posted.
class Finished {
 public:
  void one() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
    count_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

void BM_TaskPostedAndEnded(benchmark::State& state) {
  TaskPool pool(2, 4);
  Finished finished;
  for (auto _ : state) {
    pool.post([&] { finished.one(); });
    finished.wait_for(1);
  }
}
BENCHMARK(BM_TaskPostedAndEnded)->UseRealTime();

void BM_TaskTurnsHandedOver(benchmark::State& state) {
  constexpr int kTurns = 1000;
  TaskPool pool(2, 4);
  WaitScope scope = WaitScopeForTests::root("the benchmark is over");
  Finished finished;
  for (auto _ : state) {
    std::mutex mutex;
    TaskCondition turn_changed;
    int turn = 0;
    for (int side = 0; side < 2; ++side) {
      pool.post([&, side] {
        for (int i = 0; i < kTurns; ++i) {
          std::unique_lock lock(mutex);
          turn_changed.wait_until(
              lock, TaskClock::now() + std::chrono::seconds(10), [&] { return turn % 2 == side; },
              &scope);
          ++turn;
          lock.unlock();
          turn_changed.notify_all();
        }
        finished.one();
      });
    }
    finished.wait_for(2);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kTurns);
}
BENCHMARK(BM_TaskTurnsHandedOver)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
