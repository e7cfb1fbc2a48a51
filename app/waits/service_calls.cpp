/*
 * Admits calls to one service through a line of turns and runs them on its own threads; callers
 * take a turn before run().
 */
#include "app/waits/service_calls.h"

#include "app/waits/off_worker.h"

namespace korvel::app {

// The thread bound is read back from turns_, which must therefore stay declared before threads_.
ServiceCalls::ServiceCalls(std::string name, unsigned most_at_once)
    : name_(std::move(name)), turns_(most_at_once), threads_(turns_.at_once()) {}

Result<TurnLine::Turn> ServiceCalls::take_turn(WaitingCommandScope& scope) {
  auto turn = turns_.take(TaskClock::now() + kMostTurnWait, scope.waits());
  if (turn) return std::move(*turn);
  if (turn.error() == TurnLine::NoTurn::closed) return Error{kClosingMessage};
  return Error{"too many calls to " + name_ + " are under way (" +
               std::to_string(turns_.at_once()) + "); this one waited " +
               std::to_string(kMostTurnWait.count()) +
               " s and was not made: try it again once some of them have answered"};
}

void ServiceCalls::stop() {
  // Closed first, so waiting calls are refused before the threads stop.
  turns_.close();
  threads_.stop();
}

}  // namespace korvel::app
