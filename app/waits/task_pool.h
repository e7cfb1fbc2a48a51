#pragma once

// The workers on which in_task_pool commands run to their end; nothing waits for a task, and a task
// cannot be cancelled once started. Each task has a stack of its own, so a task that waits (for a
// node's reply, for room in a connection's lanes, for the network thread) gives its worker back
// and holds no thread meanwhile (app/waits/task_wait.h). The workers asked for are started as
// work comes that no idle worker is there to take, the first with the pool (a thread's start is
// no small cost under Wine, and a program's start need not pay for workers it has no work for);
// past them a worker is added only when work waits while every worker stays busy (a blocking
// call, long local work), up to a bound.
//
// Tasks run in two lanes. A local task (connection control, the program's own state) starts
// before any waiting one and is never queued behind them; its body does not wait, so its lane
// empties as fast as the workers run; past its lane's bound of started tasks it queues in its
// own lane, and past the bound of that queue it is refused. A waiting task (one that waits on a
// peer, the network, a dialog or a lock) past its lane's bound is refused at once rather than
// queued, so that a flood of waits holds nothing up.
//
// What runs out is no reason to end: a task whose stack cannot be had is refused (its `refuse`
// runs in its place), and a worker that cannot be started leaves the pool with the workers it has.
// A refusal that finds no memory to write its answer either is kept, in room held for it, and
// tried again once a task has ended or at the next look of the pool's timer (never by a worker
// that sleeps); at the pool's end each is tried once more.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/waits/blocking_calls.h"
#include "app/waits/task_wait.h"

namespace korvel::app {

// The answer of a command that memory or threads running out kept from starting or finishing.
inline constexpr std::string_view kNotEnoughMemoryText =
    "not enough memory to start this command; try again once some have answered";

class TaskPool final : public TaskHost {
 public:
  // Tasks of one lane started and not yet returned; past this, local tasks queue and waiting
  // ones are refused.
  static constexpr std::size_t kMostLiveTasks = 8192;
  // Local tasks queued and not started; past this, they are refused too.
  static constexpr std::size_t kMostQueuedLocalTasks = 8192;

  explicit TaskPool(unsigned threads, unsigned most_threads = 128, unsigned blocking_threads = 16);
  // Lets every task posted run to its end (waits included), then stops the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // A local task: started before any waiting one, queued in its lane once that is full; false,
  // and the task dropped, when that queue is full too. `refuse` runs instead of the task when
  // there is no memory to start it (none: the task runs on the worker itself then).
  bool post(std::function<void()> task, std::function<void()> refuse = {});
  // A waiting task; false, and the task dropped, when its lane is full.
  [[nodiscard]] bool post_waiting(std::function<void()> task, std::function<void()> refuse = {});

  // A refusal whose answer found no memory to be written: kept and tried again as the pool's
  // own are.
  void refuse_later(std::function<void()> refuse) { keep_refusal(std::move(refuse)); }

  void make_ready(SuspendableTask* task) override;
  void wake_at(TaskClock::time_point deadline, std::weak_ptr<Sleeper> sleeper) override;
  void run_blocking(BlockingCall call) override;
  // The blocking calls end: those queued are refused, those under way stop their transfers. The
  // application's end calls it before the pool is dropped, so that no task waits on a peer's
  // time-out.
  void stop_blocking_calls();

 private:
  enum class TaskLane { local, waiting };

  void work();
  void keep_time();
  // A worker more when work waits, no worker is idle and none took up work since the last look.
  void grow_if_stuck();
  // A worker more, up to those asked for, when more work waits than workers are idle to take
  // it; `mutex_` is held. One that cannot be started leaves it to the workers there are.
  void start_worker_for_work();
  // Runs `refuse`; one that runs out of memory is kept for a later try (dropped at the pool's
  // end). Called without the lock held.
  void refuse_or_keep(std::function<void()> refuse);
  void keep_refusal(std::function<void()> refuse);
  // Frees the room held back for refusals; false when it was given up already.
  bool give_up_refusal_room();
  // The kept refusals tried again, by one worker at a time; `lock` is held on entry and return.
  void retry_kept_refusals(std::unique_lock<std::mutex>& lock);
  bool kept_refusals_due() const;
  std::size_t startable() const;
  // The lane the next task to start is taken from; none when neither may start one.
  std::optional<TaskLane> lane_to_start() const;

  // Outlives the workers: a task that is waiting for a call there ends only once it is done.
  BlockingCalls blocking_;

  std::mutex mutex_;
  std::condition_variable wake_;
  struct Fresh {
    std::function<void()> run;
    std::function<void()> refuse;
  };
  struct Lane {
    std::deque<Fresh> fresh;  // not started yet
    std::size_t live = 0;     // started and not yet returned
  };
  Lane& lane(TaskLane which) { return which == TaskLane::local ? local_ : waiting_; }
  const Lane& lane(TaskLane which) const { return which == TaskLane::local ? local_ : waiting_; }
  bool all_done() const;

  Lane local_;
  Lane waiting_;
  // Refusals that could not be written yet, in room reserved for a lane's worth of them; the
  // second holds those a worker is trying again.
  std::vector<std::function<void()>> kept_refusals_;
  std::vector<std::function<void()>> retried_refusals_;
  bool retry_refusals_ = false;  // a task ended or the timer looked since the last try
  // Address space held back for refusals: a program at its bound has none left for the words of
  // even one, and nothing of its own to free while it waits. Given up to the refusal that finds
  // none; taken back by the timer's look once there is room again.
  std::unique_ptr<char[]> refusal_room_;
  bool retrying_refusals_ = false;
  // Woken, to be resumed, first in first out, linked through the tasks themselves.
  SuspendableTask* ready_head_ = nullptr;
  SuspendableTask* ready_tail_ = nullptr;
  std::size_t ready_count_ = 0;  // how many are linked there
  bool stopping_ = false;
  unsigned idle_ = 0;
  std::uint64_t slices_ = 0;  // how often a worker took up work
  std::uint64_t slices_seen_ = 0;
  unsigned asked_threads_;  // started as work comes (start_worker_for_work)
  unsigned most_threads_;
  std::vector<std::thread> workers_;

  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::multimap<TaskClock::time_point, std::weak_ptr<Sleeper>> deadlines_;
  bool timer_stopping_ = false;
  std::thread timer_;
};

}  // namespace korvel::app
