#pragma once

// The worker threads on which task commands run to their end; nothing waits for a task, and a
// task cannot be cancelled once started. Commands that wait for a node's reply hold their worker
// for as long as the wait lasts, so a task that finds every worker busy gets a new one, up to a
// bound; past it, tasks queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::app {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads, unsigned most_threads = 128);
  // Runs the tasks already queued, then stops the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned idle_ = 0;
  unsigned most_threads_;
  std::vector<std::thread> workers_;
};

}  // namespace korvel::app
