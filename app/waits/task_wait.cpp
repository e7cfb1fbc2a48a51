#include "app/waits/task_wait.h"

#include <algorithm>
#include <new>

namespace korvel::app {
namespace {

// A task's stack is reserved whole and filled on use; a guard below it stops an overflow.
constexpr std::size_t kStackBytes = 1 << 20;
// A stack is had only while this much address space is left beside it: when the space runs out
// (a bound on it, thousands of waiting tasks), the tasks running and the answers refusing the
// rest still find memory for their texts.
constexpr std::size_t kRoomLeftForAnswers = std::size_t{16} << 20;

thread_local SuspendableTask* running_task = nullptr;

}  // namespace

// Read afresh at every call: a task may continue on another thread after a wait.
[[gnu::noinline]] SuspendableTask* current_task() {
  return running_task;
}

namespace {
[[gnu::noinline]] void set_current_task(SuspendableTask* task) {
  running_task = task;
}
}  // namespace

SuspendableTask::SuspendableTask(TaskHost& host, std::function<void()>&& body)
    : host_(host),
      stack_(platform::SwitchedStack::make(kStackBytes, kRoomLeftForAnswers,
                                           &SuspendableTask::entry, this)) {
  if (stack_) body_ = std::move(body);
}

SuspendableTask::~SuspendableTask() = default;

void SuspendableTask::entry(void* task) {
  auto* self = static_cast<SuspendableTask*>(task);
  try {
    self->body_();
  } catch (const std::bad_alloc&) {
    // Memory that ran out ends this task's work alone (its poster answers for it where it can).
  } catch (...) {
    // Any other failure ends the program, as it would on a thread of its own.
    std::terminate();
  }
  // On the task's stack, whatever the body holds goes before its stack is freed.
  self->body_ = nullptr;
}

bool SuspendableTask::run_slice() {
  set_current_task(this);
  const bool finished = stack_->resume();
  set_current_task(nullptr);
  if (finished) return true;
  if (auto* lock = std::exchange(release_, nullptr)) lock->unlock();
  int expected = running;
  if (!state_.compare_exchange_strong(expected, parked)) {
    // Woken before it was parked: straight back to the queue.
    state_.store(running);
    host_.make_ready(this);
  }
  return false;
}

void SuspendableTask::suspend(std::unique_lock<std::mutex>& lock) {
  release_ = &lock;
  stack_->leave();
}

void SuspendableTask::wake() {
  for (;;) {
    int state = state_.load();
    if (state == parked) {
      if (state_.compare_exchange_weak(state, running)) {
        host_.make_ready(this);
        return;
      }
    } else if (state == running) {
      if (state_.compare_exchange_weak(state, wake_pending)) return;
    } else {
      return;
    }
  }
}

bool Sleeper::wake() {
  if (woken_.exchange(true)) return false;
  if (task_) {
    task_->wake();
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  wake_.notify_all();
  return true;
}

void Sleeper::block_until(TaskClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (deadline == TaskClock::time_point::max()) {
    wake_.wait(lock, [&] { return signalled_; });
  } else {
    wake_.wait_until(lock, deadline, [&] { return signalled_; });
  }
}

bool TaskCondition::sleep_until(std::unique_lock<std::mutex>& lock, TaskClock::time_point deadline,
                                WaitScope* scope) {
  if (TaskClock::now() >= deadline || (scope && scope->ended())) return false;
  SuspendableTask* task = current_task();
  auto sleeper = std::make_shared<Sleeper>(task);
  {
    std::lock_guard guard(mutex_);
    sleepers_.push_back(sleeper);
  }
  // However the wait ends, also by a throw (no memory for the scope's watch or the timer's
  // entry), the sleeper is spent (woken, if nobody did: at worst its task's next wait looks once
  // more) and leaves the list: no later notify reaches its task, which goes on and may be gone.
  struct Leave {
    TaskCondition& condition;
    const std::shared_ptr<Sleeper>& sleeper;
    ~Leave() {
      (void)sleeper->wake();
      std::lock_guard guard(condition.mutex_);
      std::erase(condition.sleepers_, sleeper);
    }
  } leave{*this, sleeper};
  WaitScope::Watch watch;
  if (scope) watch = scope->on_end([sleeper] { sleeper->wake(); });
  if (task) {
    if (deadline != TaskClock::time_point::max()) task->host().wake_at(deadline, sleeper);
    task->suspend(lock);
  } else {
    lock.unlock();
    sleeper->block_until(deadline);
  }
  lock.lock();
  return true;
}

void TaskCondition::notify_all() {
  std::vector<std::shared_ptr<Sleeper>> woken;
  {
    std::lock_guard guard(mutex_);
    woken.swap(sleepers_);
  }
  for (const auto& sleeper : woken) sleeper->wake();
}

void TaskCondition::notify_one() {
  for (;;) {
    std::shared_ptr<Sleeper> first;
    {
      std::lock_guard guard(mutex_);
      if (sleepers_.empty()) return;
      first = std::move(sleepers_.front());
      sleepers_.erase(sleepers_.begin());
    }
    if (first->wake()) return;
  }
}

bool pause_in(WaitScope& scope, TaskClock::duration pause) {
  std::mutex mutex;
  TaskCondition never;
  std::unique_lock lock(mutex);
  never.wait_until(
      lock, TaskClock::now() + pause, [] { return false; }, &scope);
  return !scope.ended();
}

}  // namespace korvel::app
