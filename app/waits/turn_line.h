#pragma once

// Turns at something that only so many may use at once, given in the order they were asked for.
// A wait for a turn is a task wait (it holds no worker) with a deadline of its own; closing the
// line ends every wait at once and refuses every later one, while the turns held stay held.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "app/waits/task_wait.h"
#include "core/result/result.h"

namespace korvel::app {

class TurnLine {
 public:
  explicit TurnLine(unsigned at_once);
  TurnLine(const TurnLine&) = delete;
  TurnLine& operator=(const TurnLine&) = delete;

  // Held for the turn; dropping it hands the turn to the next in line.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : line_(std::exchange(other.line_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (line_) line_->hand_on();
    }

   private:
    friend class TurnLine;
    explicit Turn(TurnLine* line) : line_(line) {}
    TurnLine* line_;
  };

  enum class NoTurn { timed_out, closed };
  // A turn, once every one asked for earlier has had its own, or why none came by `deadline` or
  // before `scope` ended.
  Result<Turn, NoTurn> take(TaskClock::time_point deadline, WaitScope& scope);
  // The same, for a wait whose deadline moves while it waits: `until` is asked again each time
  // the one it gave passes (under the line's lock: it must only read), and the wait ends once
  // the time it gives has passed.
  Result<Turn, NoTurn> take_until(const std::function<TaskClock::time_point()>& until,
                                  WaitScope& scope);
  // The wait of one who holds a turn: until `deadline` unless the line closes first; false once
  // it is closed.
  bool pause_until(TaskClock::time_point deadline, WaitScope& scope);
  void close();

  unsigned at_once() const { return at_once_; }

 private:
  struct Waiter {
    TaskCondition called;
    bool granted = false;
  };
  void hand_on();
  void hand_on_locked();

  const unsigned at_once_;
  std::mutex mutex_;
  std::deque<Waiter*> waiting_;
  unsigned taken_ = 0;
  bool closed_ = false;
  TaskCondition closing_;
};

}  // namespace korvel::app
