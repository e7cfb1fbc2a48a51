#pragma once

// The clock of a connection's liveness (its pings, its staleness and its end). Every moment is on
// the steady clock, so a change of the wall clock moves nothing, and a wait that ends more than
// its allowance late tells so: the program itself was not running meanwhile (a laptop's sleep,
// SIGSTOP and SIGCONT), and the silence it saw is its own, not the node's.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>

namespace korvel::app::conn {

// Milliseconds on the steady clock: what the connection's freshness is measured in.
std::int64_t steady_ms();

// What became of one wait.
enum class Tick {
  on_time,
  // The wait ended more than its allowance late: the program was not running meanwhile.
  after_a_freeze,
};

// Waits on `timer` until `due_ms` (on the steady clock, as `steady_ms`); a cancel of the timer
// ends the wait early (the caller looks at its own flag for why).
boost::asio::awaitable<Tick> wake_at(boost::asio::steady_timer& timer, std::int64_t due_ms,
                                     std::chrono::milliseconds allowance);

}  // namespace korvel::app::conn
