// The task pool's workers, counted as the system lists the process's threads: a burst of work
// that no idle worker is there to take starts workers only up to those asked for, and they are
// all the threads the burst leaves behind (each worker lives as long as the pool).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

#include "app/waits/task_pool.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

// The threads of this process now.
std::size_t threads_now() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& thread :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(TaskPoolWorkers, ABurstOfWorkStartsNoMoreWorkersThanWereAsked) {
  constexpr unsigned kAsked = 4;
  constexpr int kBurst = 600;
  // The pool's timer. And the look for a pool whose every worker stays held (every 100 ms) adds
  // one at a look that finds no worker took up work since the last: a machine loaded enough to
  // hold all of them that long may see it once or twice in a burst of work that takes no time.
  constexpr std::size_t kBesideTheAsked = 1 + 2;
  const std::size_t before = threads_now();
  std::atomic<int> ran{0};
  TaskPool pool(kAsked, 128);
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(pool.post_waiting([&ran] { ++ran; })) << i;
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ran < kBurst && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(ran, kBurst);
  EXPECT_LE(threads_now() - before, kAsked + kBesideTheAsked)
      << "the threads the burst left behind";
}

}  // namespace
}  // namespace korvel::app
