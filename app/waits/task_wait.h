#pragma once

// Waiting without holding a thread. A task that a `TaskPool` runs has a stack of its own; when it
// waits on a `TaskCondition` it gives its worker thread back and is resumed, on any worker, once
// it is woken or its deadline passes. Any other thread that waits on one simply blocks.
//
// Between taking a lock and waiting nothing migrates, so a std::mutex is always unlocked on the
// thread that locked it; a task must hold no lock of its own across a wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/waits/wait_scope.h"
#include "app/waits/waiting_command_scope.h"
#include "platform/stack_switch.h"
#include "release/http/transfer_stop.h"

namespace korvel::app {

using TaskClock = std::chrono::steady_clock;

namespace conn {
// How long a send waits for room in a full lane when its command names no limit of its own.
inline constexpr std::chrono::seconds kSendLimit{60};
}  // namespace conn

class SuspendableTask;

// One wait of one task or thread; woken at most once.
class Sleeper {
 public:
  explicit Sleeper(SuspendableTask* task) : task_(task) {}
  // False when it had been woken already.
  bool wake();
  // For a thread that is not a task: blocks until woken or the deadline.
  void block_until(TaskClock::time_point deadline);

 private:
  std::atomic<bool> woken_{false};
  SuspendableTask* task_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
};

// A call that can only block, handed to threads of their own: `run` is given the stop of those
// threads (its transfers end once the application closes); a call not started by then gets
// `refuse` instead. Exactly one of the two is called.
struct BlockingCall {
  std::function<void(const http::TransferStop& stop)> run;
  std::function<void()> refuse;
};

// What a pool does for the tasks it runs.
class TaskHost {
 public:
  // Queues the task to be resumed on a worker.
  virtual void make_ready(SuspendableTask* task) = 0;
  // Wakes the sleeper at the deadline unless it is gone by then.
  virtual void wake_at(TaskClock::time_point deadline, std::weak_ptr<Sleeper> sleeper) = 0;
  // Runs a call that can only block on a thread that is none of the pool's workers.
  virtual void run_blocking(BlockingCall call) = 0;

 protected:
  ~TaskHost() = default;
};

// A task with its own stack, run by a pool's workers until it returns.
class SuspendableTask {
 public:
  // Takes `body` only once its stack is had: without one, `body` stays the caller's.
  SuspendableTask(TaskHost& host, std::function<void()>&& body);
  ~SuspendableTask();
  SuspendableTask(const SuspendableTask&) = delete;
  SuspendableTask& operator=(const SuspendableTask&) = delete;

  // False when no stack could be had for it.
  bool has_stack() const { return stack_.has_value(); }
  // Runs the task on the calling worker until it returns or waits; true once it has returned.
  // A task that waits is parked here (or made ready again at once when it was woken meanwhile).
  bool run_slice();

  // From inside the task: gives the thread back; `lock` is released once the task's stack is
  // idle, and is not held when this returns.
  void suspend(std::unique_lock<std::mutex>& lock);
  // From anywhere, once per suspension at most: resumes the task.
  void wake();

  TaskHost& host() { return host_; }

  // Kept by its host, which queues the task through it without allocating.
  struct HostPlace {
    SuspendableTask* next_ready = nullptr;
    int lane = 0;
  };
  HostPlace host_place;

 private:
  static void entry(void* task);

  enum State { running, parked, wake_pending };
  TaskHost& host_;
  std::function<void()> body_;
  std::optional<platform::SwitchedStack> stack_;
  std::unique_lock<std::mutex>* release_ = nullptr;
  std::atomic<int> state_{running};
};

// The task this thread is running, if any.
SuspendableTask* current_task();

// A condition variable whose waits hold no thread in a task. Change what the predicate reads
// under the caller's mutex, then notify (with or without that mutex held).
//
// A wait belongs to the scope it is handed (none only for a wait its owner ends itself, such as a
// thread of the owner's waiting for its own stop): it ends at the scope's end as at its deadline,
// and does not start once the scope has ended.
class TaskCondition {
 public:
  // Waits until `ready()`, the deadline or the scope's end; `lock` is held around every check.
  // The predicate's value at the end.
  template <class Ready>
  bool wait_until(std::unique_lock<std::mutex>& lock, TaskClock::time_point deadline, Ready ready,
                  WaitScope* scope) {
    while (!ready()) {
      if (!sleep_until(lock, deadline, scope)) return ready();
    }
    return true;
  }
  template <class Ready>
  bool wait(std::unique_lock<std::mutex>& lock, Ready ready, WaitScope* scope) {
    return wait_until(lock, TaskClock::time_point::max(), std::move(ready), scope);
  }
  void notify_all();
  // Wakes the longest waiting sleeper that was not woken yet.
  void notify_one();

 private:
  // False, without waiting, once the deadline has passed or the scope has ended.
  bool sleep_until(std::unique_lock<std::mutex>& lock, TaskClock::time_point deadline,
                   WaitScope* scope);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

// An owner's pause in the scope of the work it serves: sleeps for `pause`, holding no thread in
// a task; false when the scope ended it first.
bool pause_in(WaitScope& scope, TaskClock::duration pause);
// A command's pause, as `pause_in` its scope.
inline bool pause_for(WaitingCommandScope& scope, TaskClock::duration pause) {
  return pause_in(scope.waits(), pause);
}

// The result of work started elsewhere (another thread, the network thread), handed over once.
template <class T>
class Handover {
 public:
  void fill(std::exception_ptr failure, std::optional<T> value) {
    {
      std::lock_guard lock(mutex_);
      failure_ = std::move(failure);
      value_ = std::move(value);
      filled_ = true;
    }
    filled_changed_.notify_all();
  }
  // Waits for the result (holding no thread in a task); rethrows the work's exception. The wait
  // belongs to the work: whoever started it ends it at a scope's end, and it fills this then.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    filled_changed_.wait(
        lock, [&] { return filled_; }, nullptr);
    if (failure_) std::rethrow_exception(failure_);
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  TaskCondition filled_changed_;
  std::exception_ptr failure_;
  std::optional<T> value_;
  bool filled_ = false;
};

}  // namespace korvel::app
