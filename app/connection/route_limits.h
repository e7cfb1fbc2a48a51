#pragma once

// What one try of a node's routes (a connect, a probe, a pairing) may do, however many routes the
// front end or a profile lists: the routes tried (the rest dropped, with one log line), those
// under way at once (as the command's declaration states it for its lists of routes), and how
// long its answer waits for the attempts it cancelled to end, so that none outlives the answer.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/asio_helpers.h"

namespace korvel::app::conn {

inline constexpr std::size_t kRoutesTried = 32;
// The longest an attempt takes to end once cancelled: a node's "/identify" asked off the loop
// (kIdentifyLimit) is the one step no cancellation reaches.
inline constexpr std::chrono::seconds kAttemptsEndLimit{4};

// The line a failure text ends with when routes were dropped.
inline std::string routes_dropped_text(std::size_t dropped) {
  return std::to_string(dropped) + " more routes past the first " + std::to_string(kRoutesTried) +
         " were not tried";
}

// How many attempts of one try are under way at once: the figure the command's declaration
// states for its lists of routes, handed on by the command; there is no default.
class RoutesAtOnce {
 public:
  explicit constexpr RoutesAtOnce(std::size_t most) : most_(most < 1 ? 1 : most) {}
  constexpr std::size_t most() const { return most_; }

 private:
  std::size_t most_;
};

// Places for the attempts of one try, `at_once` at most; an attempt holds its place (`Place`)
// until it ends. Used on the try's one executor only.
class AttemptPlaces {
 public:
  AttemptPlaces(boost::asio::any_io_executor executor, RoutesAtOnce at_once)
      : at_once_(at_once.most()), freed_(executor, std::chrono::steady_clock::time_point::max()) {}

  class Place {
   public:
    explicit Place(AttemptPlaces* places) : places_(places) {}
    Place(Place&& other) noexcept : places_(std::exchange(other.places_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (places_) places_->give_back();
    }

   private:
    AttemptPlaces* places_;
  };

  // A place, or none once the waiter is cancelled.
  boost::asio::awaitable<std::optional<Place>> take() {
    while (taken_ >= at_once_) {
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) co_return std::nullopt;
      // Never expires: a place given back cancels every wait, and each waiter looks again.
      co_await freed_.async_wait(kNoThrow);
    }
    ++taken_;
    co_return Place(this);
  }

 private:
  void give_back() {
    --taken_;
    freed_.cancel();
  }

  std::size_t at_once_;
  std::size_t taken_ = 0;
  boost::asio::steady_timer freed_;
};

// Waits until `live()` is zero, woken by `wake`, at most kAttemptsEndLimit.
template <typename Live>
boost::asio::awaitable<void> wait_for_attempts_to_end(boost::asio::steady_timer& wake, Live live) {
  const auto limit = std::chrono::steady_clock::now() + kAttemptsEndLimit;
  while (live() > 0 && std::chrono::steady_clock::now() < limit) {
    wake.expires_at(limit);
    co_await wake.async_wait(kNoThrow);
  }
}

}  // namespace korvel::app::conn
