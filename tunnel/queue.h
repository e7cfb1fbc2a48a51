#pragma once

// A bounded queue between the tasks of one tunnel stream, all on one executor: any number of
// senders (counted; the queue closes for its receiver when the last is released) and one
// receiver (when it is released, pushes fail). Waits are woken by one gate timer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::tunnel {

template <class T>
class PumpQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Push { queued, closed, timed_out };

  PumpQueue(boost::asio::any_io_executor executor, std::size_t capacity)
      : capacity_(capacity), gate_(executor, Clock::time_point::max()) {}

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return items_.size(); }
  bool receiver_alive() const { return receiver_; }
  bool has_senders() const { return senders_ > 0; }

  void add_sender() { ++senders_; }
  void release_sender() {
    if (senders_ > 0 && --senders_ == 0) wake();
  }
  // Pushes fail from now on; what is queued is dropped.
  void release_receiver() {
    receiver_ = false;
    items_.clear();
    wake();
  }

  // Waits for room, but not past `deadline`.
  boost::asio::awaitable<Push> push(T item, std::optional<Clock::time_point> deadline = {}) {
    while (receiver_ && items_.size() >= capacity_) {
      if (deadline && Clock::now() >= *deadline) co_return Push::timed_out;
      co_await wait(deadline);
    }
    if (!receiver_) co_return Push::closed;
    items_.push_back(std::move(item));
    wake();
    co_return Push::queued;
  }

  // The next item; none when every sender is gone and nothing is left, or at the deadline
  // (`timed_out` tells which).
  boost::asio::awaitable<std::optional<T>> pop(std::optional<Clock::time_point> deadline = {},
                                               bool* timed_out = nullptr) {
    while (items_.empty() && senders_ > 0 && receiver_) {
      if (deadline && Clock::now() >= *deadline) {
        if (timed_out) *timed_out = true;
        co_return std::nullopt;
      }
      co_await wait(deadline);
    }
    if (items_.empty()) co_return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    wake();
    co_return item;
  }

  // Ends every wait at once (each waiter then looks at the state again).
  void wake() {
    gate_.cancel();
    for (boost::asio::steady_timer* timer : timed_waiters_) timer->cancel();
  }

 private:
  boost::asio::awaitable<void> wait(std::optional<Clock::time_point> deadline) {
    if (deadline) {
      boost::asio::steady_timer timer(gate_.get_executor(), *deadline);
      // Either the deadline or a wake, which cancels this timer too.
      timed_waiters_.push_back(&timer);
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      std::erase(timed_waiters_, &timer);
      co_return;
    }
    co_await gate_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

  std::size_t capacity_;
  std::deque<T> items_;
  std::size_t senders_ = 0;
  bool receiver_ = true;
  boost::asio::steady_timer gate_;
  std::vector<boost::asio::steady_timer*> timed_waiters_;
};

}  // namespace korvel::tunnel
