#pragma once

// The body of `gather` (probes.h). The scan runs on one thread, so the shared state needs no
// lock: completions and the waiting coroutine never run at the same time. A cancellation of the
// caller reaches every piece of work, and the caller goes on only once all of them have ended
// (they hold what the caller lends them); work not started yet is not started.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/asio_helpers.h"

namespace korvel::app::discovery {

template <class T>
boost::asio::awaitable<std::vector<T>> gather(std::vector<boost::asio::awaitable<T>> work) {
  namespace asio = boost::asio;
  struct State {
    explicit State(asio::any_io_executor executor, std::size_t count)
        : results(count),
          left(count),
          done(executor, asio::steady_timer::time_point::max()),
          cancels(count) {}
    std::vector<std::optional<T>> results;
    std::size_t left;
    asio::steady_timer done;
    std::vector<asio::cancellation_signal> cancels;
  };
  const auto cancelled = [](const asio::cancellation_state& s) {
    return s.cancelled() != asio::cancellation_type::none;
  };
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::vector<T>{};
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(executor, work.size());
  for (std::size_t i = 0; i < work.size(); ++i) {
    asio::co_spawn(executor, std::move(work[i]),
                   asio::bind_cancellation_slot(state->cancels[i].slot(),
                                                [state, i](std::exception_ptr failed, T value) {
                                                  if (!failed) state->results[i] = std::move(value);
                                                  if (--state->left == 0) state->done.cancel();
                                                }));
  }
  bool passed_on = false;
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  while (state->left > 0) {
    co_await state->done.async_wait(kNoThrow);
    if (state->left == 0 || passed_on) continue;
    if (!cancelled(co_await asio::this_coro::cancellation_state)) continue;
    // Cancelled: every piece of work ends at its next wait, and this waits for them all.
    passed_on = true;
    co_await asio::this_coro::throw_if_cancelled(false);
    for (auto& cancel : state->cancels) cancel.emit(asio::cancellation_type::terminal);
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  std::vector<T> out;
  out.reserve(work.size());
  for (auto& result : state->results) {
    if (result) out.push_back(std::move(*result));
  }
  co_return out;
}

}  // namespace korvel::app::discovery
