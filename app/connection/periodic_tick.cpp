#include "app/connection/periodic_tick.h"

#include "core/asio_helpers.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

asio::awaitable<Tick> next_tick(asio::steady_timer& timer, Clock::duration interval) {
  const auto due = Clock::now() + interval;
  timer.expires_at(due);
  co_await timer.async_wait(kNoThrow);
  co_return Clock::now() - due > interval ? Tick::after_a_freeze : Tick::on_time;
}

}  // namespace korvel::app::conn
