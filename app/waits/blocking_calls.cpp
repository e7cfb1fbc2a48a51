#include "app/waits/blocking_calls.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace korvel::app {

BlockingCalls::BlockingCalls(unsigned most_threads) : most_threads_(std::max(1u, most_threads)) {}

BlockingCalls::~BlockingCalls() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  // No thread is added any more: only `run` adds one.
  end_off_threads(threads_);
}

void BlockingCalls::run(BlockingCall call) {
  {
    std::unique_lock lock(queue_->mutex);
    if (queue_->refusing) {
      lock.unlock();
      call.refuse();
      return;
    }
    queue_->calls.push_back(std::move(call));
    // A thread more only when none is free to take it.
    if (queue_->idle < queue_->calls.size() && threads_.size() < most_threads_) {
      try {
        threads_.emplace_back(
            stop_, [queue = queue_](const http::TransferStop& stop) { work(*queue, stop); });
      } catch (const std::exception&) {
        // No thread to be had: the threads there are take the call in turn; without any, it is
        // refused.
        if (threads_.empty()) {
          BlockingCall refused = std::move(queue_->calls.back());
          queue_->calls.pop_back();
          lock.unlock();
          refused.refuse();
          return;
        }
      }
    }
  }
  queue_->wake.notify_one();
}

void BlockingCalls::stop() {
  std::deque<BlockingCall> queued;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->refusing = true;
    queued.swap(queue_->calls);
  }
  stop_.request();
  // Refused outside the lock: a refusal wakes a task, which may hand over a call of its own.
  for (BlockingCall& call : queued) call.refuse();
}

void BlockingCalls::work(Queue& queue, const http::TransferStop& stop) {
  std::unique_lock lock(queue.mutex);
  for (;;) {
    ++queue.idle;
    queue.wake.wait(lock, [&] { return !queue.calls.empty() || queue.stopping; });
    --queue.idle;
    if (queue.calls.empty()) return;
    BlockingCall call = std::move(queue.calls.front());
    queue.calls.pop_front();
    lock.unlock();
    call.run(stop);
    call = {};
    lock.lock();
  }
}

}  // namespace korvel::app
