#pragma once

// Blocking work (an HTTP fetch) run on a thread of its own (core/threads/off_thread.h) while the
// event loop goes on. The thread never touches the loop: it leaves its result in a slot it shares
// with the awaiting side, which looks at it every few milliseconds.
//
// The awaiting side owns the thread. Dropped before the work ended (the program ends while a
// release check waits on a silent server), it is the thread's owner's end: the work's HTTP
// transfers are asked to stop (the work is handed the stop for its client), the work's end is
// waited for at most kOffThreadLetGo, and the thread is joined, or let go past that rather than
// holding up the program's end: the work holds nothing of its owner but the shared slot.
//
// Starting is a plain function and the wait takes the caller's named owner by reference: GCC 12
// mishandles temporaries and by-value class parameters of coroutines.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "client/scope/command_scope.h"
#include "core/result/result.h"
#include "core/threads/off_thread.h"
#include "release/http/transfer_stop.h"

namespace korvel::update {

template <class T>
class OffLoop {
 public:
  using Work = std::function<T(const http::TransferStop&)>;

  explicit OffLoop(Work work)
      : thread_(http::TransferStop::shared_flag(),
                [slot = slot_, work = std::move(work)](const http::TransferStop& stop) {
                  std::optional<T> result;
                  std::exception_ptr failure;
                  try {
                    result.emplace(work(stop));
                  } catch (...) {
                    failure = std::current_exception();
                  }
                  std::lock_guard lock(slot->mutex);
                  slot->result = std::move(result);
                  slot->failure = failure;
                  slot->finished = true;
                }) {}

  OffLoop(const OffLoop&) = delete;
  OffLoop& operator=(const OffLoop&) = delete;

  // Asks the work's HTTP transfers to stop now: each one under way ends with an error.
  void request_stop() const { thread_.request_stop(); }

  // The work's result once it has ended (its exception rethrown); none while it runs.
  std::optional<T> take_result() {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->finished) return std::nullopt;
    if (slot_->failure) std::rethrow_exception(slot_->failure);
    return std::move(slot_->result);
  }

 private:
  struct Slot {
    std::mutex mutex;
    bool finished = false;
    std::optional<T> result;
    std::exception_ptr failure;
  };

  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  // Last: the owner's end waits for the work while the slot is still the owner's too.
  OffThread thread_;
};

template <class T>
std::unique_ptr<OffLoop<T>> start_off_loop(typename OffLoop<T>::Work work) {
  return std::make_unique<OffLoop<T>>(std::move(work));
}

template <class T>
boost::asio::awaitable<T> await_off_loop(OffLoop<T>& off_loop) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (auto result = off_loop.take_result()) co_return std::move(*result);
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The work awaited as a wait of a command: the end of `command_scope` (a signal, a failed output)
// stops the work's transfers at once, and the scope's error is then the result. Start no work
// once the scope has ended.
template <class T>
boost::asio::awaitable<Result<T>> await_off_loop(OffLoop<Result<T>>& off_loop,
                                                 scope::CommandScope& command_scope) {
  const auto stop_at_end = command_scope.on_end([&off_loop] { off_loop.request_stop(); });
  Result<T> result = co_await await_off_loop(off_loop);
  if (command_scope.ended()) co_return command_scope.ended_error();
  co_return result;
}

}  // namespace korvel::update
