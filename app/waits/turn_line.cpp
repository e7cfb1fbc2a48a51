#include "app/waits/turn_line.h"

#include <algorithm>

namespace korvel::app {

TurnLine::TurnLine(unsigned at_once) : at_once_(std::max(1u, at_once)) {}

Result<TurnLine::Turn, TurnLine::NoTurn> TurnLine::take(TaskClock::time_point deadline,
                                                        WaitScope& scope) {
  return take_until([deadline] { return deadline; }, scope);
}

Result<TurnLine::Turn, TurnLine::NoTurn> TurnLine::take_until(
    const std::function<TaskClock::time_point()>& until, WaitScope& scope) {
  std::unique_lock guard(mutex_);
  if (closed_) return NoTurn::closed;
  if (waiting_.empty() && taken_ < at_once_) {
    ++taken_;
    return Turn(this);
  }
  Waiter me;
  waiting_.push_back(&me);
  for (;;) {
    me.called.wait_until(
        guard, until(), [&] { return closed_ || me.granted; }, &scope);
    if (closed_ || me.granted || scope.ended() || TaskClock::now() >= until()) break;
  }
  if (!me.granted) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
    // A wait that its scope ended is one the closing ended: the application is going away.
    return closed_ || scope.ended() ? NoTurn::closed : NoTurn::timed_out;
  }
  if (closed_) {
    hand_on_locked();
    return NoTurn::closed;
  }
  return Turn(this);
}

bool TurnLine::pause_until(TaskClock::time_point deadline, WaitScope& scope) {
  std::unique_lock guard(mutex_);
  closing_.wait_until(
      guard, deadline, [&] { return closed_; }, &scope);
  return !closed_ && !scope.ended();
}

void TurnLine::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  // Under the line's mutex: a waiter leaves the line, and its condition ends, only under it.
  for (Waiter* waiter : waiting_) waiter->called.notify_all();
  closing_.notify_all();
}

void TurnLine::hand_on() {
  std::lock_guard guard(mutex_);
  hand_on_locked();
}

void TurnLine::hand_on_locked() {
  if (closed_ || waiting_.empty()) {
    --taken_;
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->granted = true;
  next->called.notify_all();
}

}  // namespace korvel::app
