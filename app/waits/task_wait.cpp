#include "app/waits/task_wait.h"

#include <ucontext.h>

#include <algorithm>
#include <new>

#include "app/waits/address_sanitizer.h"
#include "platform/stack_memory.h"

namespace korvel::app {
namespace {

// A task's stack is reserved whole and filled on use; a guard below it stops an overflow.
constexpr std::size_t kStackBytes = 1 << 20;
// A stack is had only while this much address space is left beside it: when the space runs out
// (a bound on it, thousands of waiting tasks), the tasks running and the answers refusing the
// rest still find memory for their texts.
constexpr std::size_t kRoomLeftForAnswers = std::size_t{16} << 20;

thread_local SuspendableTask* running_task = nullptr;

// The address sanitizer keeps one stack per thread in mind; told of each switch between a worker's
// stack and a task's, it checks (and unwinds) the stack the code really runs on. `leaving` keeps
// the side switched away from for its return; null when that side never runs again.
struct StackSwitch {
  void* leaving = nullptr;

  void start(const void* bottom, std::size_t size, bool returns = true) {
#if KORVEL_ADDRESS_SANITIZER
    __sanitizer_start_switch_fiber(returns ? &leaving : nullptr, bottom, size);
#else
    (void)bottom, (void)size, (void)returns;
#endif
  }
  // On the stack switched to; learns the bounds of the stack it came from when asked.
  void finish(const void** from_bottom = nullptr, std::size_t* from_size = nullptr) {
#if KORVEL_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(leaving, from_bottom, from_size);
#else
    (void)from_bottom, (void)from_size;
#endif
    leaving = nullptr;
  }
};

}  // namespace

struct SuspendableTask::Context {
  std::optional<platform::StackMemory> stack;
  ucontext_t task;
  ucontext_t* worker = nullptr;
  // The task's side of its switches, and the stack of the worker that runs it now.
  StackSwitch task_switch;
  const void* worker_stack = nullptr;
  std::size_t worker_stack_size = 0;

  // From the task: back to the worker until resumed (on whichever worker resumes it).
  void to_worker() {
    task_switch.start(worker_stack, worker_stack_size);
    swapcontext(&task, worker);
    task_switch.finish(&worker_stack, &worker_stack_size);
  }
};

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
    : host_(host), context_(std::make_unique<Context>()) {
  auto stack = platform::StackMemory::reserve(kStackBytes, kRoomLeftForAnswers);
  if (!stack || getcontext(&context_->task) != 0) return;
  context_->stack = std::move(stack);
  stack_ = context_->stack->bottom();
  body_ = std::move(body);
  context_->task.uc_stack.ss_sp = stack_;
  context_->task.uc_stack.ss_size = kStackBytes;
  context_->task.uc_link = nullptr;
  makecontext(&context_->task, &SuspendableTask::entry, 0);
}

SuspendableTask::~SuspendableTask() = default;

void SuspendableTask::entry() {
  SuspendableTask* self = current_task();
  Context& context = *self->context_;
  context.task_switch.finish(&context.worker_stack, &context.worker_stack_size);
  try {
    self->body_();
  } catch (const std::bad_alloc&) {
    // Memory that ran out ends this task's work alone (its poster answers for it where it can).
  } catch (...) {
    // Any other failure ends the program, as it would on a thread of its own.
    std::terminate();
  }
  self->body_ = nullptr;
  self->finished_ = true;
  // Never resumed again; the worker frees the stack.
  context.task_switch.start(context.worker_stack, context.worker_stack_size, false);
  swapcontext(&context.task, context.worker);
}

bool SuspendableTask::run_slice() {
  ucontext_t worker;
  context_->worker = &worker;
  set_current_task(this);
  StackSwitch worker_switch;
  worker_switch.start(stack_, kStackBytes);
  swapcontext(&worker, &context_->task);
  worker_switch.finish();
  set_current_task(nullptr);
  if (finished_) return true;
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
  context_->to_worker();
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
  std::lock_guard guard(mutex_);
  std::erase(sleepers_, sleeper);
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
