#pragma once

// The bodies of `gather_fixed` and `gather_at_most` (probes.h). The scan runs on one thread, so the
// shared state needs no lock: completions and the waiting coroutine never run at the same time. A
// cancellation of the caller reaches every piece of work, and the caller goes on only once all of
// them have ended (they hold what the caller lends them); work not started yet is not started.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/asio_helpers.h"

namespace korvel::app::discovery {

namespace detail {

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

}  // namespace detail

template <class T, std::size_t N>
boost::asio::awaitable<std::vector<T>> gather_fixed(std::array<boost::asio::awaitable<T>, N> work) {
  std::vector<boost::asio::awaitable<T>> pieces;
  pieces.reserve(N);
  for (auto& piece : work) pieces.push_back(std::move(piece));
  co_return co_await detail::gather(std::move(pieces));
}

template <class T>
boost::asio::awaitable<std::vector<T>> gather_at_most(
    std::size_t limit, std::size_t count,
    std::function<boost::asio::awaitable<T>(std::size_t)> make) {
  namespace asio = boost::asio;
  struct Shared {
    std::size_t next = 0;
    std::vector<std::optional<T>> results;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.resize(count);
  auto worker =
      [](std::shared_ptr<Shared> s, std::size_t total,
         const std::function<asio::awaitable<T>(std::size_t)>& made) -> asio::awaitable<bool> {
    while (s->next < total) {
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) break;
      const std::size_t at = s->next++;
      try {
        s->results[at] = co_await made(at);
      } catch (...) {
        // A piece that ended abnormally is left out.
      }
    }
    co_return true;
  };
  std::vector<asio::awaitable<bool>> workers;
  for (std::size_t i = 0; i < std::min(limit, count); ++i) {
    workers.push_back(worker(shared, count, make));
  }
  co_await detail::gather(std::move(workers));
  std::vector<T> out;
  for (auto& result : shared->results) {
    if (result) out.push_back(std::move(*result));
  }
  co_return out;
}

}  // namespace korvel::app::discovery
