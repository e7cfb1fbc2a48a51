#include "app/waits/blocking_calls.h"

#include <algorithm>
#include <exception>

namespace korvel::app {

BlockingCalls::BlockingCalls(unsigned most_threads) : most_threads_(std::max(1u, most_threads)) {}

BlockingCalls::~BlockingCalls() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BlockingCalls::run(BlockingCall call) {
  {
    std::unique_lock lock(mutex_);
    if (refusing_) {
      lock.unlock();
      call.refuse();
      return;
    }
    calls_.push_back(std::move(call));
    // A thread more only when none is free to take it.
    if (idle_ < calls_.size() && threads_.size() < most_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::exception&) {
        // No thread to be had: the threads there are take the call in turn; without any, it is
        // refused.
        if (threads_.empty()) {
          BlockingCall refused = std::move(calls_.back());
          calls_.pop_back();
          lock.unlock();
          refused.refuse();
          return;
        }
      }
    }
  }
  wake_.notify_one();
}

void BlockingCalls::stop() {
  std::deque<BlockingCall> queued;
  {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    queued.swap(calls_);
  }
  stop_.request();
  // Refused outside the lock: a refusal wakes a task, which may hand over a call of its own.
  for (BlockingCall& call : queued) call.refuse();
}

void BlockingCalls::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return !calls_.empty() || stopping_; });
    --idle_;
    if (calls_.empty()) return;
    BlockingCall call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call.run(stop_);
    call = {};
    lock.lock();
  }
}

}  // namespace korvel::app
