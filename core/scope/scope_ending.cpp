/*
 * Keeps the callbacks in a map guarded by one mutex and takes each out under the lock but runs it
 * with the lock released, so a callback may itself add or drop watches without deadlock.
 */
#include "core/scope/scope_ending.h"

namespace korvel::scoping {

Watch::Watch(Watch&& other) noexcept
    : watches_(std::move(other.watches_)), id_(std::exchange(other.id_, 0)) {}

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    drop();
    watches_ = std::move(other.watches_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Watch::~Watch() {
  drop();
}

void Watch::drop() {
  if (id_ == 0) return;
  std::function<void()> dropped;  // destroyed after the lock is left
  if (auto watches = watches_.lock()) {
    std::lock_guard lock(watches->mutex_);
    if (auto it = watches->watches_.find(id_); it != watches->watches_.end()) {
      dropped = std::move(it->second);
      watches->watches_.erase(it);
    }
  }
  watches_.reset();
  id_ = 0;
}

bool Watches::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

Watch Watches::on_end(std::function<void()> on_end) {
  {
    std::lock_guard lock(mutex_);
    // mark_ended sets ended_ under this same mutex, so a callback is either in the map before
    // run_watches starts or run below. Ids start at 1, which leaves 0 for an empty Watch.
    if (!ended_) {
      const std::uint64_t id = ++next_id_;
      watches_.emplace(id, std::move(on_end));
      return Watch(weak_from_this(), id);
    }
  }
  on_end();
  return Watch{};
}

void Watches::run_watches() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (watches_.empty()) return;
      next = std::move(watches_.begin()->second);
      watches_.erase(watches_.begin());
    }
    if (next) next();
  }
}

}  // namespace korvel::scoping
