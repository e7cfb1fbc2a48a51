#pragma once

// A few threads of their own for calls that can only block (the HTTP client's requests): a task
// hands its call over and parks until it is done, so that a service that never answers holds one
// of these threads and none of the pool's workers. Past the bound, calls wait their turn here.
// Once stopped, a call not yet started is refused at once and those under way are told to stop.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/waits/task_wait.h"
#include "release/http/transfer_stop.h"

namespace korvel::app {

class BlockingCalls {
 public:
  explicit BlockingCalls(unsigned most_threads);
  // Runs every call handed over (or refuses it, once stopped), then stops the threads.
  ~BlockingCalls();
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;

  void run(BlockingCall call);
  // Refuses the calls queued and every later one; the calls under way see their stop requested.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<BlockingCall> calls_;
  unsigned idle_ = 0;
  bool stopping_ = false;
  bool refusing_ = false;
  unsigned most_threads_;
  http::TransferStop stop_ = http::TransferStop::shared_flag();
  std::vector<std::thread> threads_;
};

}  // namespace korvel::app
