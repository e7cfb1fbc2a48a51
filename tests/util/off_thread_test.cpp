// A call moved onto a thread of its own: its owner's end asks it to stop and joins it once it has
// returned, and lets go of one that does not return within the bound, which then runs on with
// nothing of its owner and ends by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/threads/off_thread.h"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

// What a body did, kept apart from its owner so that it can be read once the owner is gone.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool saw_stop = false;
  bool released = false;  // the test lets a body that ignores its stop return
  bool ended = false;

  void set(bool Seen::*what) {
    {
      std::lock_guard lock(mutex);
      this->*what = true;
    }
    changed.notify_all();
  }
  // Bounded so that a fault fails the test instead of hanging it.
  bool wait_for(bool Seen::*what) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return this->*what; });
  }
};

OffThread::Body watching_body(const std::shared_ptr<Seen>& seen) {
  return [seen](const StopFlag& stop) {
    seen->set(&Seen::started);
    for (int i = 0; i < 3000 && !stop.requested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop.requested()) seen->set(&Seen::saw_stop);
    seen->set(&Seen::ended);
  };
}

TEST(OffThread, TheOwnersEndStopsTheCallAndJoinsItOnceItReturned) {
  struct Case {
    const char* what;
    int threads;  // sharing one stop, as the desktop's threads for blocking calls do
  };
  for (const Case c : {Case{"one thread", 1}, Case{"threads moved as their list grows", 4}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::shared_ptr<Seen>> seen;
    {
      const StopFlag stop = StopFlag::shared_flag();
      std::vector<OffThread> threads;
      for (int i = 0; i < c.threads; ++i) {
        seen.push_back(std::make_shared<Seen>());
        threads.emplace_back(stop, watching_body(seen.back()));
      }
      for (const auto& s : seen) ASSERT_TRUE(s->wait_for(&Seen::started));
      EXPECT_FALSE(threads.front().ended());
    }
    for (const auto& s : seen) {
      std::lock_guard lock(s->mutex);
      EXPECT_TRUE(s->saw_stop);
      EXPECT_TRUE(s->ended);  // joined: over before the owner's end returned
    }
  }
}

TEST(OffThread, AStopRequestedBeforeTheEndReachesTheCallAndItsCopies) {
  auto seen = std::make_shared<Seen>();
  const StopFlag stop = StopFlag::shared_flag();
  OffThread thread(stop, watching_body(seen));
  ASSERT_TRUE(seen->wait_for(&Seen::started));
  thread.request_stop();
  EXPECT_TRUE(stop.requested());
  ASSERT_TRUE(seen->wait_for(&Seen::ended));
  EXPECT_TRUE(seen->saw_stop);
  EXPECT_FALSE(StopFlag{}.requested());
}

TEST(OffThread, ACallThatIgnoresItsStopIsLetGoAndEndsByItself) {
  struct Case {
    const char* what;
    std::chrono::milliseconds let_go;
  };
  for (const Case c : {Case{"past the bound for calls that stop", kOffThreadLetGo},
                       Case{"at once, for a call no stop reaches", std::chrono::milliseconds{0}}}) {
    SCOPED_TRACE(c.what);
    auto seen = std::make_shared<Seen>();
    {
      OffThread thread(
          StopFlag::shared_flag(),
          [seen](const StopFlag&) {
            seen->set(&Seen::started);
            seen->wait_for(&Seen::released);
            seen->set(&Seen::ended);
          },
          c.let_go);
      ASSERT_TRUE(seen->wait_for(&Seen::started));
    }
    // The owner's end returned with the call still in it.
    {
      std::lock_guard lock(seen->mutex);
      EXPECT_FALSE(seen->ended);
    }
    seen->set(&Seen::released);
    EXPECT_TRUE(seen->wait_for(&Seen::ended));
    // The thread let go ends by itself; give it the moment to leave before the test goes on.
    for (int i = 0; i < 200 && seen.use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen.use_count(), 1);
  }
}

TEST(OffThread, ThreadsEndedTogetherShareOneBoundForCallsThatIgnoreTheirStops) {
  constexpr int kThreads = 3;
  std::vector<std::shared_ptr<Seen>> seen;
  std::vector<OffThread> threads;
  for (int i = 0; i < kThreads; ++i) {
    seen.push_back(std::make_shared<Seen>());
    // A stop of each thread's own, so that only their end reaches each of them.
    threads.emplace_back(StopFlag::shared_flag(), [s = seen.back()](const StopFlag& stop) {
      s->set(&Seen::started);
      for (int i = 0; i < 3000 && !stop.requested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stop.requested()) s->set(&Seen::saw_stop);
      s->wait_for(&Seen::released);
      s->set(&Seen::ended);
    });
  }
  for (const auto& s : seen) ASSERT_TRUE(s->wait_for(&Seen::started));
  const auto start = Clock::now();
  end_off_threads(threads);
  // One deadline for all: ending them one after another would take a bound for each.
  EXPECT_LT(Clock::now() - start, 2 * kOffThreadLetGo);
  for (const auto& s : seen) {
    EXPECT_TRUE(s->wait_for(&Seen::saw_stop));
    std::lock_guard lock(s->mutex);
    EXPECT_FALSE(s->ended);
  }
  threads.clear();  // ended already: nothing more to wait for
  for (const auto& s : seen) {
    s->set(&Seen::released);
    EXPECT_TRUE(s->wait_for(&Seen::ended));
  }
  for (const auto& s : seen) {
    for (int i = 0; i < 200 && s.use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.use_count(), 1);
  }
}

}  // namespace
}  // namespace korvel
