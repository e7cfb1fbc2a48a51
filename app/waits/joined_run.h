#pragma once

// One run of a piece of work at a time, joined by whoever asks for it while it is under way: the
// first caller runs the work in its own scope; a caller meanwhile waits (holding no worker) for
// that run's outcome and is handed a copy of it, or its own scope's text at that scope's end, or
// the caller's words once its deadline passes first. A call once the run has ended starts a new
// one.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/waits/task_pool.h"
#include "app/waits/task_wait.h"
#include "core/result/result.h"

namespace korvel::app {

template <class T>
class JoinedRun {
 public:
  using Outcome = Result<T>;

  JoinedRun() = default;
  JoinedRun(const JoinedRun&) = delete;
  JoinedRun& operator=(const JoinedRun&) = delete;

  // Runs `work` (an `Outcome()`) unless a run is under way, whose outcome is then waited for
  // until `join_deadline`; `late` is the answer of a join whose deadline passed first.
  template <class Work>
  Outcome run_or_join(WaitScope& scope, TaskClock::time_point join_deadline,
                      const std::string& late, Work&& work) {
    std::shared_ptr<Run> run;
    bool joins = false;
    {
      std::lock_guard lock(mutex_);
      joins = under_way_ != nullptr;
      if (!joins) under_way_ = std::make_shared<Run>();
      run = under_way_;
    }
    if (joins) return join(*run, scope, join_deadline, late);
    // Those who joined are answered on every way out, a thrown one included.
    Ending ending{*this, run};
    Outcome outcome = std::forward<Work>(work)();
    ending.outcome.emplace(outcome);
    return outcome;
  }

 private:
  struct Run {
    std::mutex mutex;
    TaskCondition ended_changed;
    bool ended = false;
    // None when the run ended by an exception.
    std::optional<Outcome> outcome;
  };

  struct Ending {
    Ending(JoinedRun& owner_of_run, std::shared_ptr<Run> ending_run)
        : owner(owner_of_run), run(std::move(ending_run)) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
      {
        // A call from now on starts a run of its own.
        std::lock_guard lock(owner.mutex_);
        owner.under_way_.reset();
      }
      {
        std::lock_guard lock(run->mutex);
        run->ended = true;
        run->outcome = std::move(outcome);
      }
      run->ended_changed.notify_all();
    }

    JoinedRun& owner;
    std::shared_ptr<Run> run;
    std::optional<Outcome> outcome;
  };

  static Outcome join(Run& run, WaitScope& scope, TaskClock::time_point deadline,
                      const std::string& late) {
    std::unique_lock lock(run.mutex);
    run.ended_changed.wait_until(
        lock, deadline, [&] { return run.ended; }, &scope);
    if (run.ended) {
      if (run.outcome) return *run.outcome;
      return make_error(std::string(kNotEnoughMemoryText));
    }
    if (scope.ended()) return make_error(scope.end_text().value_or(std::string()));
    return make_error(late);
  }

  std::mutex mutex_;
  std::shared_ptr<Run> under_way_;
};

}  // namespace korvel::app
