#pragma once

// Where the desktop's node connections run: one network thread owns every socket (so the
// operations of one WebSocket never race), and a small pool takes the blocking work the
// connections need (the blocking HTTP client). Pairing's key derivation and the answers to a
// node's diagnostics requests have threads of their own, so that neither can hold up the other or
// a connection. Commands wait here for what they started, holding no thread while they wait
// (app/waits/task_wait.h).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/waits/task_wait.h"

namespace korvel::app::conn {

class TunnelDialer;

// Asio hands a spawned coroutine's result over default-constructed first; results that have no
// default travel in an optional.
template <class T>
boost::asio::awaitable<std::optional<T>> in_optional(boost::asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

// A cancelled coroutine sees its cancellation as an aborted operation, and answers with its own
// failure, instead of an exception at its next wait.
template <class T>
boost::asio::awaitable<std::optional<T>> cancel_as_failure(boost::asio::awaitable<T> work) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_return co_await std::move(work);
}

// Hands a spawned coroutine's end to its waiter; a coroutine dropped unfinished (the network
// thread stopped) ends the wait with an error instead of leaving it waiting for ever.
template <class T>
class HandoverGuard {
 public:
  explicit HandoverGuard(std::shared_ptr<Handover<T>> to) : to_(std::move(to)) {}
  HandoverGuard(HandoverGuard&& other) noexcept : to_(std::move(other.to_)) {}
  HandoverGuard& operator=(HandoverGuard&&) = delete;
  ~HandoverGuard() {
    if (to_) {
      to_->fill(std::make_exception_ptr(std::runtime_error("the network thread stopped")),
                std::nullopt);
    }
  }
  void fill(std::exception_ptr failure, std::optional<T> value) {
    std::exchange(to_, nullptr)->fill(std::move(failure), std::move(value));
  }

 private:
  std::shared_ptr<Handover<T>> to_;
};

class ConnectionRuntime {
 public:
  // Its own work (on the diagnostics thread) waits in a scope made inside `application`'s.
  explicit ConnectionRuntime(WaitScope& application);
  // Stops the network thread and the pool; what still runs there is dropped.
  ~ConnectionRuntime();
  ConnectionRuntime(const ConnectionRuntime&) = delete;
  ConnectionRuntime& operator=(const ConnectionRuntime&) = delete;

  boost::asio::any_io_executor executor() const;
  boost::asio::any_io_executor blocking_executor() const;
  // Pairing's key derivation, seconds of work each.
  boost::asio::any_io_executor key_derivation_executor() const;
  // Runs `work` on the thread of the node's diagnostics requests (reading the log and handing the
  // answer to the writer), handed the scope of the runtime's own work, which ends when it stops.
  void post_diagnostics(std::function<void(WaitScope& own_work)> work) const;
  // The process's one tunnel dialer; used on the network thread.
  TunnelDialer& tunnel_dialer() const;

  // The one way to run a coroutine on the network thread: runs `work` there and waits for its
  // result (rethrowing its exception), holding no thread in a task; never call it from there.
  // The end of `scope` (the caller's) cancels the work (on the network thread); work that ends at a
  // terminal cancellation with a failure of its own answers with it, and work that ends by an
  // exception then answers `closing(text)`, given the text the scope ended with.
  template <class T, class Closing>
  T run_in_scope(WaitScope& scope, boost::asio::awaitable<T> work, Closing closing) {
    auto done = std::make_shared<Handover<T>>();
    auto cancel = std::make_shared<boost::asio::cancellation_signal>();
    boost::asio::co_spawn(
        executor(), cancel_as_failure(std::move(work)),
        boost::asio::bind_cancellation_slot(
            cancel->slot(), [cancel, guard = HandoverGuard<T>(done)](
                                std::exception_ptr failure, std::optional<T> value) mutable {
              guard.fill(std::move(failure), std::move(value));
            }));
    const WaitScope::Watch watch = scope.on_end([cancel, loop = executor()] {
      boost::asio::post(loop, [cancel] { cancel->emit(boost::asio::cancellation_type::terminal); });
    });
    try {
      return std::move(*done->take());
    } catch (...) {
      if (scope.ended()) {
        return closing(scope.end_text().value_or(std::string(kApplicationClosingText)));
      }
      throw;
    }
  }

  // Stops the network thread at once; what still runs there is dropped unfinished.
  void stop();
  // Lets the network thread run until what runs there has ended (the caller has ended the
  // connections and listeners), at most `limit`, then stops it as stop() does. The tunnel
  // endpoint is let go first, so that it closes once its connections end.
  void drain_and_stop(std::chrono::steady_clock::duration limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `work` on `pool` and resumes the caller on the executor it came from, so the network
// thread never waits for it. Each hop's completion is bound to the executor it goes to: a plain
// post resumes a coroutine on its own executor, which would run `work` on the network thread.
template <class F>
auto off_loop(boost::asio::any_io_executor pool, F work)
    -> boost::asio::awaitable<decltype(work())> {
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(pool, boost::asio::bind_executor(pool, boost::asio::use_awaitable));
  auto result = work();
  co_await boost::asio::post(home, boost::asio::bind_executor(home, boost::asio::use_awaitable));
  co_return result;
}

}  // namespace korvel::app::conn
