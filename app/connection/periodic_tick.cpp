/*
 * Reads the steady clock in milliseconds and suspends a coroutine on the caller's timer until such
 * a moment, then judges how late it woke.
 */
#include "app/connection/periodic_tick.h"

#include "core/asio_helpers.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

asio::awaitable<Tick> wake_at(asio::steady_timer& timer, std::int64_t due_ms,
                              std::chrono::milliseconds allowance) {
  timer.expires_at(Clock::time_point(std::chrono::milliseconds(due_ms)));
  co_await timer.async_wait(kNoThrow);
  // A wait cancelled before its due time gives a negative lateness and counts as on time.
  co_return steady_ms() - due_ms > allowance.count() ? Tick::after_a_freeze : Tick::on_time;
}

}  // namespace korvel::app::conn
