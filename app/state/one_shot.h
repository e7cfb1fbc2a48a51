#pragma once

// The command's end of a waiter: a sender to leave in a slot or a table, and a receiver the
// command thread blocks on until the event loop answers, the sender is dropped unanswered (a
// newer command took the slot), or the deadline passes.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/state/waiters.h"

namespace korvel::app {

class OneShot {
 public:
  enum class End { answered, closed, timed_out };
  struct Received {
    End end = End::timed_out;
    std::optional<WaiterOutcome> outcome;  // when answered
  };

  OneShot() : shared_(std::make_shared<Shared>()) {}

  // The sender; copies share one channel, which closes when the last copy is dropped unanswered.
  WaiterSender sender() const {
    auto guard = std::make_shared<Guard>(shared_);
    return [guard](WaiterOutcome outcome) { guard->deliver(std::move(outcome)); };
  }

  Received wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(shared_->mutex);
    shared_->wake.wait_until(lock, deadline,
                             [&] { return shared_->outcome.has_value() || shared_->closed; });
    if (shared_->outcome) return {End::answered, std::move(shared_->outcome)};
    if (shared_->closed) return {End::closed, std::nullopt};
    return {End::timed_out, std::nullopt};
  }
  Received wait_for(std::chrono::steady_clock::duration limit) const {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<WaiterOutcome> outcome;
    bool closed = false;
  };
  struct Guard {
    explicit Guard(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      std::lock_guard lock(shared->mutex);
      if (!shared->outcome) shared->closed = true;
      shared->wake.notify_all();
    }
    void deliver(WaiterOutcome value) {
      std::lock_guard lock(shared->mutex);
      if (shared->outcome || shared->closed) return;
      shared->outcome = std::move(value);
      shared->wake.notify_all();
    }
    std::shared_ptr<Shared> shared;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvel::app
