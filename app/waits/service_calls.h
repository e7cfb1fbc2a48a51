#pragma once

// The services this application calls over HTTP, each with a bound of its own: at most so many
// of one service's calls are under way at once, each on a thread of that service's own, so that a
// service that accepts and never answers holds up only the calls to itself. A call past the bound
// waits for its turn, in the order the calls came and for a bounded time (a task wait: it holds no
// worker). At the application's end the waits are ended and the calls under way told to stop.

#include <chrono>
#include <string>

#include "app/waits/blocking_calls.h"
#include "app/waits/turn_line.h"
#include "app/waits/waiting_command_scope.h"
#include "core/result/result.h"

namespace korvel::app {

class ServiceCalls {
 public:
  // How long a call waits for its turn once the service's bound is reached.
  static constexpr std::chrono::seconds kMostTurnWait{10};

  // `name` as a sentence names the service ("the account service").
  ServiceCalls(std::string name, unsigned most_at_once);

  // The turn of one call of the command `scope`. Errors: "too many calls to {service} are under way
  // ({n}); this one waited 10 s and was not made: try it again once some of them have answered",
  // and "the application is closing" once stopped.
  Result<TurnLine::Turn> take_turn(WaitingCommandScope& scope);
  // Runs a call that holds a turn on one of the service's threads.
  void run(BlockingCall call) { threads_.run(std::move(call)); }
  // Ends the waits for a turn and refuses later ones; the calls under way see their stop.
  void stop();

 private:
  std::string name_;
  TurnLine turns_;
  BlockingCalls threads_;
};

// Every service this application calls over HTTP.
struct HttpServices {
  // The account service: the front end's API calls, sign-ins, usage data, member certificates.
  ServiceCalls account{"the account service", 16};
  // GitHub's public pages.
  ServiceCalls github{"GitHub", 4};
  // Release manifests and update downloads (from a manifest's address or a node on this machine).
  ServiceCalls updates{"the update servers", 4};

  void stop() {
    account.stop();
    github.stop();
    updates.stop();
  }
};

}  // namespace korvel::app
