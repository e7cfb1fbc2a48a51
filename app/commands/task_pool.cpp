#include "app/commands/task_pool.h"

#include <algorithm>

namespace korvel::app {
namespace {

// Tasks started and not yet returned, each with its stack; past this, new tasks wait to start.
constexpr std::size_t kMostLiveTasks = 8192;
// How often the pool looks for work that no worker took up because every worker is held by a
// blocking call or long work; each look that finds such work adds one worker.
constexpr auto kStuckCheck = std::chrono::milliseconds(100);

}  // namespace

TaskPool::TaskPool(unsigned threads, unsigned most_threads)
    : most_threads_(std::max(threads, most_threads)) {
  timer_ = std::thread([this] { keep_time(); });
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  {
    std::lock_guard lock(timer_mutex_);
    timer_stopping_ = true;
  }
  timer_wake_.notify_all();
  timer_.join();
}

std::size_t TaskPool::startable() const {
  return live_ < kMostLiveTasks ? fresh_.size() : 0;
}

void TaskPool::grow_if_stuck() {
  std::lock_guard lock(mutex_);
  const bool stuck = idle_ == 0 && ready_.size() + startable() > 0 && slices_ == slices_seen_;
  slices_seen_ = slices_;
  if (!stopping_ && stuck && workers_.size() < most_threads_) {
    workers_.emplace_back([this] { work(); });
  }
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    fresh_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::make_ready(SuspendableTask* task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(task);
  }
  wake_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] {
      return !ready_.empty() || startable() > 0 || (stopping_ && live_ == 0 && fresh_.empty());
    });
    --idle_;
    ++slices_;
    SuspendableTask* task = nullptr;
    if (!ready_.empty()) {
      task = ready_.front();
      ready_.pop_front();
    } else if (startable() > 0) {
      auto started = std::make_unique<SuspendableTask>(*this, std::move(fresh_.front()));
      fresh_.pop_front();
      if (!started->has_stack()) {
        // No memory for a stack now: run it here, holding this worker for its waits.
        lock.unlock();
        started->run_on_this_thread();
        started.reset();
        lock.lock();
        continue;
      }
      task = started.release();
      ++live_;
    } else {
      wake_.notify_all();  // the last task ended while stopping: every worker may go
      return;
    }
    lock.unlock();
    const bool finished = task->run_slice();
    if (finished) delete task;
    lock.lock();
    if (finished && --live_ == 0 && stopping_) wake_.notify_all();
    if (finished && !fresh_.empty()) wake_.notify_one();
  }
}

void TaskPool::wake_at(TaskClock::time_point deadline, std::weak_ptr<Sleeper> sleeper) {
  bool earliest = false;
  {
    std::lock_guard lock(timer_mutex_);
    earliest = deadlines_.empty() || deadline < deadlines_.begin()->first;
    deadlines_.emplace(deadline, std::move(sleeper));
  }
  if (earliest) timer_wake_.notify_one();
}

void TaskPool::keep_time() {
  std::unique_lock lock(timer_mutex_);
  auto next_check = TaskClock::now() + kStuckCheck;
  while (!timer_stopping_) {
    if (TaskClock::now() >= next_check) {
      lock.unlock();
      grow_if_stuck();
      lock.lock();
      next_check = TaskClock::now() + kStuckCheck;
      continue;
    }
    const auto next =
        deadlines_.empty() ? next_check : std::min(next_check, deadlines_.begin()->first);
    if (TaskClock::now() < next) {
      timer_wake_.wait_until(lock, next);
      continue;
    }
    std::vector<std::shared_ptr<Sleeper>> due;
    while (!deadlines_.empty() && deadlines_.begin()->first <= TaskClock::now()) {
      if (auto sleeper = deadlines_.begin()->second.lock()) due.push_back(std::move(sleeper));
      deadlines_.erase(deadlines_.begin());
    }
    lock.unlock();
    for (const auto& sleeper : due) sleeper->wake();
    lock.lock();
  }
}

}  // namespace korvel::app
