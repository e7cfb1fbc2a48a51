#pragma once

// A few threads of their own for calls that can only block (the HTTP client's requests): a task
// hands its call over and parks until it is done, so that a service that never answers holds one
// of these threads and none of the pool's workers. Past the bound, calls wait their turn here.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::app {

class BlockingCalls {
 public:
  explicit BlockingCalls(unsigned most_threads);
  // Runs every call handed over, then stops the threads.
  ~BlockingCalls();
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;

  void run(std::function<void()> call);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> calls_;
  unsigned idle_ = 0;
  bool stopping_ = false;
  unsigned most_threads_;
  std::vector<std::thread> threads_;
};

}  // namespace korvel::app
