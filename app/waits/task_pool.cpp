#include "app/waits/task_pool.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace korvel::app {
namespace {

// How often the pool looks for work that no worker took up because every worker is held by a
// blocking call or long work; each look that finds such work adds one worker.
constexpr auto kStuckCheck = std::chrono::milliseconds(100);
// Enough for the words of a refusal and their way to the output, whatever else has run out.
constexpr std::size_t kRefusalRoom = std::size_t{1} << 20;

}  // namespace

TaskPool::TaskPool(unsigned threads, unsigned most_threads, unsigned blocking_threads)
    : blocking_(blocking_threads),
      refusal_room_(new (std::nothrow) char[kRefusalRoom]),
      asked_threads_(std::max(threads, 1u)),
      most_threads_(std::max(threads, most_threads)) {
  kept_refusals_.reserve(kMostLiveTasks);
  retried_refusals_.reserve(kMostLiveTasks);
  timer_ = std::thread([this] { keep_time(); });
  std::unique_lock lock(mutex_);
  try {
    // The others as work comes (start_worker_for_work).
    workers_.emplace_back([this] { work(); });
  } catch (const std::exception&) {
    // No thread to be had: without any worker the pool cannot run, and says so once its timer
    // has ended.
    lock.unlock();
    {
      std::lock_guard timer_lock(timer_mutex_);
      timer_stopping_ = true;
    }
    timer_wake_.notify_all();
    timer_.join();
    throw;
  }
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

std::optional<TaskPool::TaskLane> TaskPool::lane_to_start() const {
  for (TaskLane which : {TaskLane::local, TaskLane::waiting}) {
    const Lane& l = lane(which);
    if (!l.fresh.empty() && l.live < kMostLiveTasks) return which;
  }
  return std::nullopt;
}

std::size_t TaskPool::startable() const {
  return lane_to_start() ? 1 : 0;
}

bool TaskPool::all_done() const {
  return local_.live + waiting_.live == 0 && local_.fresh.empty() && waiting_.fresh.empty() &&
         kept_refusals_.empty() && !retrying_refusals_;
}

bool TaskPool::kept_refusals_due() const {
  return !kept_refusals_.empty() && !retrying_refusals_ && (retry_refusals_ || stopping_);
}

void TaskPool::refuse_or_keep(std::function<void()> refuse) {
  // A refusal that finds no memory is tried once more with the room held back for refusals.
  for (bool room_given = false;; room_given = true) {
    try {
      refuse();
      return;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    if (room_given || !give_up_refusal_room()) break;
  }
  keep_refusal(std::move(refuse));
}

bool TaskPool::give_up_refusal_room() {
  std::unique_ptr<char[]> room;
  {
    std::lock_guard lock(mutex_);
    room = std::move(refusal_room_);
  }
  return room != nullptr;  // freed here, without the lock
}

void TaskPool::keep_refusal(std::function<void()> refuse) {
  std::lock_guard lock(mutex_);
  // Within the room reserved: keeping it takes no memory. At the end it is dropped.
  if (!stopping_ && kept_refusals_.size() < kept_refusals_.capacity()) {
    kept_refusals_.push_back(std::move(refuse));
  }
}

void TaskPool::retry_kept_refusals(std::unique_lock<std::mutex>& lock) {
  retrying_refusals_ = true;
  retry_refusals_ = false;
  kept_refusals_.swap(retried_refusals_);
  lock.unlock();
  for (std::function<void()>& refuse : retried_refusals_) refuse_or_keep(std::move(refuse));
  retried_refusals_.clear();
  lock.lock();
  retrying_refusals_ = false;
}

void TaskPool::grow_if_stuck() {
  std::lock_guard lock(mutex_);
  if (!refusal_room_) refusal_room_.reset(new (std::nothrow) char[kRefusalRoom]);
  if (!kept_refusals_.empty() && !retry_refusals_) {
    retry_refusals_ = true;
    wake_.notify_one();
  }
  const bool stuck = idle_ == 0 && (ready_head_ || startable() > 0) && slices_ == slices_seen_;
  slices_seen_ = slices_;
  if (!stopping_ && stuck && workers_.size() < most_threads_) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // No thread to be had now: the workers there are go on, and the next look tries again.
    }
  }
}

void TaskPool::start_worker_for_work() {
  const std::size_t waiting = local_.fresh.size() + waiting_.fresh.size() + ready_count_;
  if (stopping_ || idle_ >= waiting || workers_.size() >= asked_threads_) return;
  try {
    workers_.emplace_back([this] { work(); });
  } catch (const std::exception&) {
    // No thread to be had now: the workers there are take the work in turn, and the timer's
    // look adds one when they stay busy.
  }
}

bool TaskPool::post(std::function<void()> task, std::function<void()> refuse) {
  {
    std::lock_guard lock(mutex_);
    if (local_.fresh.size() >= kMostQueuedLocalTasks) return false;
    local_.fresh.push_back(Fresh{std::move(task), std::move(refuse)});
    start_worker_for_work();
  }
  wake_.notify_one();
  return true;
}

bool TaskPool::post_waiting(std::function<void()> task, std::function<void()> refuse) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.live + waiting_.fresh.size() >= kMostLiveTasks) return false;
    waiting_.fresh.push_back(Fresh{std::move(task), std::move(refuse)});
    start_worker_for_work();
  }
  wake_.notify_one();
  return true;
}

void TaskPool::make_ready(SuspendableTask* task) {
  {
    std::lock_guard lock(mutex_);
    task->host_place.next_ready = nullptr;
    (ready_tail_ ? ready_tail_->host_place.next_ready : ready_head_) = task;
    ready_tail_ = task;
    ++ready_count_;
    start_worker_for_work();
  }
  wake_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] {
      return ready_head_ || startable() > 0 || kept_refusals_due() || (stopping_ && all_done());
    });
    --idle_;
    ++slices_;
    SuspendableTask* task = nullptr;
    if (kept_refusals_due()) {
      retry_kept_refusals(lock);
      if (stopping_ && all_done()) wake_.notify_all();
      continue;
    }
    if (ready_head_) {
      task = std::exchange(ready_head_, ready_head_->host_place.next_ready);
      if (!ready_head_) ready_tail_ = nullptr;
      --ready_count_;
    } else if (const auto which = lane_to_start()) {
      Lane& l = lane(*which);
      Fresh fresh = std::move(l.fresh.front());
      l.fresh.pop_front();
      std::unique_ptr<SuspendableTask> started;
      try {
        started = std::make_unique<SuspendableTask>(*this, std::move(fresh.run));
      } catch (const std::bad_alloc&) {
        started.reset();
      }
      if (!started || !started->has_stack()) {
        // No memory for a task now: refused in words where its poster says how; otherwise run
        // here, holding this worker for its waits.
        started.reset();
        lock.unlock();
        if (fresh.refuse) {
          refuse_or_keep(std::move(fresh.refuse));
        } else {
          fresh.run();
        }
        lock.lock();
        continue;
      }
      task = started.release();
      task->host_place.lane = static_cast<int>(*which);
      ++l.live;
    } else {
      wake_.notify_all();  // the last task ended while stopping: every worker may go
      return;
    }
    const auto task_lane = static_cast<TaskLane>(task->host_place.lane);
    lock.unlock();
    const bool finished = task->run_slice();
    lock.lock();
    if (!finished) continue;
    --lane(task_lane).live;
    lock.unlock();
    delete task;
    lock.lock();
    // The memory the task held is free: a refusal kept for want of it may be written now.
    retry_refusals_ = true;
    if (kept_refusals_due()) wake_.notify_one();
    if (stopping_ && all_done()) wake_.notify_all();
    if (startable() > 0) wake_.notify_one();
  }
}

void TaskPool::run_blocking(BlockingCall call) {
  blocking_.run(std::move(call));
}

void TaskPool::stop_blocking_calls() {
  blocking_.stop();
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
