#pragma once

// The clock of the connections' periodic tasks (the keep-alive and its staleness, the background
// connections' pings). Each tick is scheduled from the moment the last one ended, on the steady
// clock: a program that was not running for a while (a laptop's sleep, SIGSTOP and SIGCONT) ticks
// once when it runs again, never once for every tick it missed, and a change of the wall clock
// moves nothing.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>

namespace korvel::app::conn {

// Milliseconds on the steady clock: what the connection's freshness is measured in.
std::int64_t steady_ms();

// What became of one wait for the next tick.
enum class Tick {
  on_time,
  // The tick came more than an interval late: the program itself was not running meanwhile, so
  // the silence it saw is its own, not the node's.
  after_a_freeze,
};

// Waits `interval` from now on `timer`; a cancel of the timer ends the wait early (the caller
// looks at its own flag for why).
boost::asio::awaitable<Tick> next_tick(boost::asio::steady_timer& timer,
                                       std::chrono::steady_clock::duration interval);

}  // namespace korvel::app::conn
