/*
 * Tracks ids awaiting an answer, answers in flight and watchdog stop functions, the count by an
 * atomic and the rest under locks.
 */
#include "app/state/diagnostics_requests.h"

#include <utility>

namespace korvel::app {

bool PendingRequestIds::admit(const std::string& id, std::size_t limit) {
  std::lock_guard guard(lock_);
  return ids_.size() < limit && ids_.insert(id).second;
}

bool PendingRequestIds::take(const std::string& id) {
  std::lock_guard guard(lock_);
  return ids_.erase(id) > 0;
}

void PendingRequestIds::clear() {
  std::lock_guard guard(lock_);
  ids_.clear();
}

bool DiagnosticsRequests::reserve_answer(std::size_t limit) {
  for (std::size_t seen = answers_in_flight_.load(); seen < limit;) {
    // A failed exchange reloads `seen`, so the limit is tested against the current count: at 63 of
    // 64, two racing callers get one place.
    if (answers_in_flight_.compare_exchange_weak(seen, seen + 1)) return true;
  }
  return false;
}

std::optional<std::uint64_t> DiagnosticsRequests::add_watchdog(std::function<void()> stop) {
  std::lock_guard guard(watchdogs_lock_);
  // end() sets the flag under this same lock, so a stop is either among those it swaps out or
  // refused here.
  if (ended_) return std::nullopt;
  const std::uint64_t ticket = ++next_ticket_;
  watchdogs_.emplace(ticket, std::move(stop));
  return ticket;
}

void DiagnosticsRequests::drop_watchdog(std::uint64_t ticket) {
  std::function<void()> dropped;  // destroyed after the lock is left
  std::lock_guard guard(watchdogs_lock_);
  auto it = watchdogs_.find(ticket);
  if (it == watchdogs_.end()) return;
  dropped = std::move(it->second);
  watchdogs_.erase(it);
}

void DiagnosticsRequests::end() {
  std::map<std::uint64_t, std::function<void()>> stopped;
  {
    std::lock_guard guard(watchdogs_lock_);
    if (ended_) return;
    ended_ = true;
    stopped.swap(watchdogs_);
  }
  app_perf.clear();
  frontend_diagnostics.clear();
  // Run outside the lock: a stop that calls drop_watchdog would otherwise deadlock, and now finds
  // its ticket gone.
  for (auto& [ticket, stop] : stopped) stop();
}

bool DiagnosticsRequests::ended() const {
  std::lock_guard guard(watchdogs_lock_);
  return ended_;
}

}  // namespace korvel::app
