/*
 * Runs a blocking body on its own thread and ends it within a bound. The thread and its owner meet
 * only in a shared record, which the thread marks after the body returns and the owner waits on
 * before joining or detaching.
 */
#include "core/threads/off_thread.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace korvel {

// Whether the body has returned, shared by the thread and its owner so that either may go first.
struct OffThread::End {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

OffThread::OffThread(StopFlag stop, Body body, std::chrono::milliseconds let_go)
    : stop_(std::move(stop)), let_go_(let_go), end_(std::make_shared<End>()) {
  thread_ = std::thread([end = end_, stop = stop_, body = std::move(body)]() noexcept {
    body(stop);
    {
      std::lock_guard lock(end->mutex);
      end->ended = true;
    }
    end->changed.notify_all();
  });
}

OffThread::~OffThread() {
  stop_.request();
  end_from(std::chrono::steady_clock::now());
}

void OffThread::end_from(std::chrono::steady_clock::time_point start) {
  // This check comes first because a moved-from object has a null `end_`, which the wait below
  // would dereference.
  if (!thread_.joinable()) return;  // moved from, or ended already
  bool ended = false;
  {
    std::unique_lock lock(end_->mutex);
    ended = end_->changed.wait_until(lock, start + let_go_, [this] { return end_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void end_off_threads(std::span<OffThread> threads) {
  for (const OffThread& thread : threads) thread.request_stop();
  const auto start = std::chrono::steady_clock::now();
  // With two stuck threads of 3000 ms each, one shared start makes this about 3 s, not 6.
  for (OffThread& thread : threads) thread.end_from(start);
}

bool OffThread::ended() const {
  std::lock_guard lock(end_->mutex);
  return end_->ended;
}

}  // namespace korvel
