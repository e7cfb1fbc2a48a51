#pragma once

// A few threads of their own for calls that can only block (the HTTP client's requests): a task
// hands its call over and parks until it is done, so that a service that never answers holds one
// of these threads and none of the pool's workers. Past the bound, calls wait their turn here.
// Once stopped, a call not yet started is refused at once and those under way are told to stop.
// Each thread is an `OffThread` (core/threads/off_thread.h) and takes its calls from a queue it
// shares with the others, so that the end of these threads is that of any call moved off its
// owner's thread.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "app/waits/task_wait.h"
#include "core/threads/off_thread.h"
#include "release/http/transfer_stop.h"

namespace korvel::app {

class BlockingCalls {
 public:
  explicit BlockingCalls(unsigned most_threads);
  // Runs every call handed over (or refuses it, once stopped), then ends the threads as their
  // owner (off_thread.h). Its owner drops it once no task waits for a call any more.
  ~BlockingCalls();
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;

  void run(BlockingCall call);
  // Refuses the calls queued and every later one; the calls under way see their stop requested.
  void stop();

 private:
  // What the threads share with their owner: the calls handed over and not yet taken.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<BlockingCall> calls;
    unsigned idle = 0;
    bool stopping = false;
    bool refusing = false;
  };
  static void work(Queue& queue, const http::TransferStop& stop);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  unsigned most_threads_;
  http::TransferStop stop_ = http::TransferStop::shared_flag();
  // Under the queue's mutex; last, so that the threads end before the rest goes.
  std::vector<OffThread> threads_;
};

}  // namespace korvel::app
