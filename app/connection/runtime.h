#pragma once

// Where the desktop's node connections run: one network thread owns every socket (so the
// operations of one WebSocket never race), and a small pool takes the blocking work the
// connections need (the blocking HTTP client). Pairing's key derivation and the answers to a
// node's diagnostics requests have threads of their own, so that neither can hold up the other or
// a connection. Commands run on their own worker threads and wait here for what they started.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace korvel::app::conn {

class TunnelDialer;

// Asio hands a spawned coroutine's result over default-constructed first; results that have no
// default travel in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> in_optional(boost::asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

class ConnectionRuntime {
 public:
  ConnectionRuntime();
  // Stops the network thread and the pool; what still runs there is dropped.
  ~ConnectionRuntime();
  ConnectionRuntime(const ConnectionRuntime&) = delete;
  ConnectionRuntime& operator=(const ConnectionRuntime&) = delete;

  boost::asio::any_io_executor executor() const;
  boost::asio::any_io_executor blocking_executor() const;
  // Pairing's key derivation, seconds of work each.
  boost::asio::any_io_executor key_derivation_executor() const;
  // The node's diagnostics requests: reading the log and handing the answer to the writer.
  boost::asio::any_io_executor diagnostics_executor() const;
  // The process's one tunnel dialer; used on the network thread.
  TunnelDialer& tunnel_dialer() const;

  // Runs `work` on the network thread and waits for its result. Never call it from there.
  void run(boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(executor(), std::move(work), boost::asio::use_future).get();
  }
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return std::move(
        *boost::asio::co_spawn(executor(), in_optional(std::move(work)), boost::asio::use_future)
             .get());
  }

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `work` on `pool` and resumes the caller on the executor it came from, so the network
// thread never waits for it.
template <class F>
auto off_loop(boost::asio::any_io_executor pool, F work)
    -> boost::asio::awaitable<decltype(work())> {
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(pool, boost::asio::use_awaitable);
  auto result = work();
  co_await boost::asio::post(home, boost::asio::use_awaitable);
  co_return result;
}

}  // namespace korvel::app::conn
