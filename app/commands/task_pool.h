#pragma once

// The workers on which task commands run to their end; nothing waits for a task, and a task
// cannot be cancelled once started. Each task has a stack of its own, so a task that waits (for a
// node's reply, for room in a connection's lanes, for the network thread) gives its worker back
// and holds no thread meanwhile (app/state/task_wait.h). A worker is added only when work waits
// while every worker stays busy (a blocking call, long local work), up to a bound; past it, tasks
// queue.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/state/task_wait.h"

namespace korvel::app {

class TaskPool final : public TaskHost {
 public:
  explicit TaskPool(unsigned threads, unsigned most_threads = 128);
  // Lets every task posted run to its end (waits included), then stops the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);

  void make_ready(SuspendableTask* task) override;
  void wake_at(TaskClock::time_point deadline, std::weak_ptr<Sleeper> sleeper) override;

 private:
  void work();
  void keep_time();
  // A worker more when work waits, no worker is idle and none took up work since the last look.
  void grow_if_stuck();
  std::size_t startable() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> fresh_;  // not started yet
  std::deque<SuspendableTask*> ready_;       // woken, to be resumed
  std::size_t live_ = 0;                     // started and not yet returned
  bool stopping_ = false;
  unsigned idle_ = 0;
  std::uint64_t slices_ = 0;  // how often a worker took up work
  std::uint64_t slices_seen_ = 0;
  unsigned most_threads_;
  std::vector<std::thread> workers_;

  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::multimap<TaskClock::time_point, std::weak_ptr<Sleeper>> deadlines_;
  bool timer_stopping_ = false;
  std::thread timer_;
};

}  // namespace korvel::app
