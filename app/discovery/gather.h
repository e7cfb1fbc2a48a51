#pragma once

// The body of `gather` (probes.h). The scan runs on one thread, so the shared state needs no
// lock: completions and the waiting coroutine never run at the same time.

#include <boost/asio/as_tuple.hpp>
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
        : results(count), left(count), done(executor, asio::steady_timer::time_point::max()) {}
    std::vector<std::optional<T>> results;
    std::size_t left;
    asio::steady_timer done;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(executor, work.size());
  for (std::size_t i = 0; i < work.size(); ++i) {
    asio::co_spawn(executor, std::move(work[i]), [state, i](std::exception_ptr failed, T value) {
      if (!failed) state->results[i] = std::move(value);
      if (--state->left == 0) state->done.cancel();
    });
  }
  if (state->left > 0) co_await state->done.async_wait(kNoThrow);
  std::vector<T> out;
  out.reserve(work.size());
  for (auto& result : state->results) {
    if (result) out.push_back(std::move(*result));
  }
  co_return out;
}

}  // namespace korvel::app::discovery
