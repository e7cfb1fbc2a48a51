#pragma once

// The receiving end of one reply that a command waits for: it hands out a sender (for the pending
// replies), then waits until the sender delivers, until every copy of the sender is gone
// without delivering, until a deadline, or until the wait's scope ends. A task's wait holds no
// thread (task_wait.h).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/waits/task_wait.h"
#include "app/waits/waiters.h"

namespace korvel::app {

enum class WaitEnd { filled, dropped, timed_out, scope_ended };

template <class T, class E = std::string>
class OneShot {
 public:
  OneShot() : shared_(std::make_shared<Shared>()) {}

  // A sender that delivers at most one outcome. When its last copy goes unused, the wait ends
  // as dropped.
  ReplySender<T, E> sender() const {
    auto guard = std::make_shared<Guard>(shared_);
    return [guard](ReplyOutcome<T, E> outcome) {
      Shared& s = *guard->shared;
      {
        std::lock_guard lock(s.mutex);
        if (s.outcome) return;
        s.outcome.emplace(std::move(outcome));
      }
      s.wake.notify_all();
    };
  }

  // An outcome that has arrived wins over a deadline that passed or a scope that ended meanwhile.
  WaitEnd wait_until(std::chrono::steady_clock::time_point deadline, WaitScope& scope) const {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.wake.wait_until(
        lock, deadline, [&] { return s.outcome.has_value() || s.dropped; }, &scope);
    if (s.outcome) return WaitEnd::filled;
    if (s.dropped) return WaitEnd::dropped;
    return scope.ended() ? WaitEnd::scope_ended : WaitEnd::timed_out;
  }
  WaitEnd wait_for(std::chrono::steady_clock::duration limit, WaitScope& scope) const {
    return wait_until(std::chrono::steady_clock::now() + limit, scope);
  }

  // The outcome once `wait_until` said filled.
  ReplyOutcome<T, E> take() const {
    std::lock_guard lock(shared_->mutex);
    return std::move(*shared_->outcome);
  }

 private:
  struct Shared {
    std::mutex mutex;
    TaskCondition wake;
    std::optional<ReplyOutcome<T, E>> outcome;
    bool dropped = false;
  };
  struct Guard {
    explicit Guard(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->outcome) return;
        shared->dropped = true;
      }
      shared->wake.notify_all();
    }
    std::shared_ptr<Shared> shared;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace korvel::app
