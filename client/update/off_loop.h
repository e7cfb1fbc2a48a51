#pragma once

// Blocking work (an HTTP fetch) run on a thread of its own while the event loop goes on. The
// thread never touches the loop: it leaves its result in shared state, which the awaiting side
// looks at every few milliseconds. A waiter that is abandoned (the program ends) leaves the thread
// to finish into state nobody reads.
//
// Starting is a plain function and the wait takes the caller's named state by reference: GCC 12
// mishandles temporaries and by-value class parameters of coroutines.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvel::update {

template <class T>
struct OffLoop {
  std::mutex mutex;
  std::optional<T> result;
};

template <class T>
std::shared_ptr<OffLoop<T>> start_off_loop(std::function<T()> work) {
  auto shared = std::make_shared<OffLoop<T>>();
  std::thread([shared, work = std::move(work)] {
    T result = work();
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(result));
  }).detach();
  return shared;
}

template <class T>
boost::asio::awaitable<T> await_off_loop(const std::shared_ptr<OffLoop<T>>& shared) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->result) co_return std::move(*shared->result);
    }
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace korvel::update
