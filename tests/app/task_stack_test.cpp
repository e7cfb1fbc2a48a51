// A task's stack under the address sanitizer: each switch between a worker's stack and a task's
// is announced, so the sanitizer knows the stack it runs on. Unannounced, the first exception a
// task throws after a switch makes it give up its stack bookkeeping ("ASan is ignoring requested
// __asan_handle_no_return ... False positive error reports may follow"). Checked in the sanitize
// build only; elsewhere there is nothing to announce.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app/waits/scopes_for_tests.h"
#include "app/waits/task_pool.h"
#include "platform/address_sanitizer.h"

namespace korvel::app {
namespace {

[[gnu::noinline]] int throw_from_depth(int depth) {
  char frame[128];
  std::snprintf(frame, sizeof frame, "%d", depth);
  if (depth == 0) throw std::runtime_error(frame);
  return throw_from_depth(depth - 1) + frame[0];
}

// What the sanitizer reports while `run` runs.
template <class Run>
std::string sanitizer_output_of(Run run) {
#if KORVEL_ADDRESS_SANITIZER
  std::FILE* report = std::tmpfile();
  if (!report) return "no file for the report";
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(fileno(report))));
  run();
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(STDERR_FILENO)));
  std::string text;
  std::rewind(report);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, report)) > 0;)
    text.append(chunk, got);
  std::fclose(report);
  return text;
#else
  run();
  return {};
#endif
}

TEST(TaskStack, ExceptionsAfterWaitsOnAnyWorkerKeepTheSanitizersStackBookkeeping) {
#if !KORVEL_ADDRESS_SANITIZER
  GTEST_SKIP() << "built without the address sanitizer";
#endif
  constexpr int kTasks = 64;
  std::atomic<int> caught{0};
  std::string output = sanitizer_output_of([&] {
    // Before the pool, which lets every task run to its end when it goes.
    std::mutex mutex;
    TaskCondition released;
    bool go = false;
    WaitScope tasks = WaitScopeForTests::root("the test is over");
    TaskPool pool(2, 4);
    for (int i = 0; i < kTasks; ++i) {
      pool.post([&, i] {
        {
          std::unique_lock lock(mutex);
          released.wait_until(
              lock, TaskClock::now() + std::chrono::milliseconds(i % 5), [&] { return go; },
              &tasks);
        }
        try {
          throw_from_depth(8 + i % 4);
        } catch (const std::runtime_error& e) {
          if (std::string(e.what()) == "0") ++caught;
        }
        pause_in(tasks, std::chrono::milliseconds(1));
        try {
          throw_from_depth(4);
        } catch (const std::runtime_error&) {
        }
      });
    }
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  });
  EXPECT_EQ(caught.load(), kTasks);
  EXPECT_EQ(output.find("__asan_handle_no_return"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR:"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvel::app
