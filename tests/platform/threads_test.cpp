// A thread of the program's own: started with the stack and the name asked for (a name past what
// the system keeps cut to it), refused in the system's words when it cannot be had, joined by its
// owner's end; and the work time of a thread, which counts work and not waits.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string name;
  std::size_t stack_bytes = 0;
};

Seen seen_by_the_thread() {
  Seen seen;
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0) seen.name = name;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &seen.stack_bytes);
    ::pthread_attr_destroy(&attributes);
  }
  return seen;
}

TEST(Threads, AThreadHasTheStackAndTheNameItWasStartedWith) {
  struct Case {
    const char* name;
    std::size_t stack_bytes;
    const char* shown;
  };
  const Case cases[] = {
      {"context-builder", std::size_t{8} << 20, "context-builder"},
      {"a-name-longer-than-the-system-keeps", std::size_t{1} << 20, "a-name-longer-t"},
      {"short", std::size_t{32} << 20, "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    auto thread = NamedThread::start(c.name, c.stack_bytes, [&] { seen = seen_by_the_thread(); });
    ASSERT_TRUE(thread) << thread.error().message;
    thread->join();
    EXPECT_EQ(seen.name, c.shown);
    EXPECT_GE(seen.stack_bytes, c.stack_bytes);
  }
}

TEST(Threads, AStackThatCannotBeHadIsRefusedInTheSystemsWordsAndNothingRuns) {
  bool ran = false;
  // More than the address space of a process.
  auto thread = NamedThread::start("too-big", std::size_t{1} << 62, [&] { ran = true; });
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().message.find("(os error "), std::string::npos) << thread.error().message;
  EXPECT_FALSE(ran);
}

TEST(Threads, TheOwnersEndWaitsForTheBody) {
  std::atomic<bool> done{false};
  {
    auto thread = NamedThread::start("slow", std::size_t{1} << 20, [&] {
      std::this_thread::sleep_for(50ms);
      done = true;
    });
    ASSERT_TRUE(thread);
  }
  EXPECT_TRUE(done);
}

TEST(Threads, WorkTimeCountsWorkAndNotWaits) {
  const auto before_wait = this_thread_work_time();
  std::this_thread::sleep_for(200ms);
  const auto waited = this_thread_work_time() - before_wait;
  EXPECT_LT(waited, 100ms) << "a sleep is no work";

  // Work until the clock has moved, within a bound for a loaded machine.
  const auto began = this_thread_work_time();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  volatile std::uint64_t sum = 0;
  while (this_thread_work_time() - began < 20ms && std::chrono::steady_clock::now() < give_up) {
    for (int i = 0; i < 10000; ++i) sum = sum + static_cast<std::uint64_t>(i);
  }
  EXPECT_GE(this_thread_work_time() - began, 20ms);
}

}  // namespace
}  // namespace korvel::platform
