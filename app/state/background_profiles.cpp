/*
 * Bounds the background connections and spaces out the dialling of profiles whose token was
 * refused. An attempt is counted by hold_place and ends either in put or when its Place is
 * dropped. One lock covers connections and attempts together, so the limit is checked against
 * both; the backoff has a lock of its own. The abort functions and the callback of visit run with
 * lock_ held, so they must not call back into methods here that take it.
 */
#include "app/state/background_profiles.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace korvel::app {

namespace {
constexpr std::int64_t kFirstDelaySeconds = 120;
constexpr std::int64_t kLongestDelaySeconds = 1800;
constexpr std::uint32_t kMostDoublings = 16;
}  // namespace

std::chrono::seconds TokenBackoff::delay_after(std::uint32_t failures) {
  // Counts 0 and 1 both give 120 s, 2 gives 240 s, and 5 gives 120 << 4 = 1920, cut to 1800. The
  // bound on doublings keeps the shift from overflowing at large counts.
  const std::uint32_t doublings = std::min(failures == 0 ? 0 : failures - 1, kMostDoublings);
  return std::chrono::seconds(std::min(kFirstDelaySeconds << doublings, kLongestDelaySeconds));
}

std::optional<TokenBackoff::Clock::duration> TokenBackoff::check(const std::string& profile,
                                                                 std::uint64_t fingerprint,
                                                                 Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(profile);
  // A record made under another fingerprint does not hold back a changed credential.
  if (it == entries_.end() || it->second.fingerprint != fingerprint) return std::nullopt;
  if (it->second.retry_at <= now) return std::nullopt;
  return it->second.retry_at - now;
}

void TokenBackoff::clear(const std::string& profile) {
  std::lock_guard lock(mutex_);
  entries_.erase(profile);
}

std::chrono::seconds TokenBackoff::record_failure(const std::string& profile,
                                                  std::uint64_t fingerprint,
                                                  Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::uint32_t failures = 1;
  if (auto it = entries_.find(profile);
      it != entries_.end() && it->second.fingerprint == fingerprint) {
    // The count stays at its maximum, since wrapping to 0 would bring the wait back to 120 s.
    failures = it->second.failures == std::numeric_limits<std::uint32_t>::max()
                   ? it->second.failures
                   : it->second.failures + 1;
  }
  const std::chrono::seconds delay = delay_after(failures);
  entries_[profile] = Entry{fingerprint, failures, now + delay};
  return delay;
}

std::size_t BackgroundProfiles::places_taken() const {
  std::size_t taken = connections_.size();
  // A profile with both a connection and an attempt counts once: connections a and b with attempts
  // for b and c take 3 places.
  for (const auto& [profile, attempts] : being_made_)
    taken += connections_.contains(profile) ? 0 : 1;
  return taken;
}

Result<BackgroundProfiles::Place> BackgroundProfiles::hold_place(const std::string& profile) {
  std::lock_guard lock(lock_);
  const bool has_place = connections_.contains(profile) || being_made_.contains(profile);
  if (!has_place && places_taken() >= most_) {
    return Error{fmt::format(
        "{} profiles are connected in the background already, the most the application keeps at "
        "once; disconnect one before connecting \"{}\" in the background",
        most_, profile)};
  }
  ++being_made_[profile];
  return Place(this, profile);
}

void BackgroundProfiles::end_attempt(const std::string& profile) {
  auto it = being_made_.find(profile);
  if (it != being_made_.end() && --it->second == 0) being_made_.erase(it);
}

void BackgroundProfiles::give_back(const std::string& profile) {
  std::lock_guard lock(lock_);
  end_attempt(profile);
}

void BackgroundProfiles::put(Place place, BackgroundConnection connection) {
  std::lock_guard lock(lock_);
  // Without this the destructor of `place` would end the attempt a second time and could count off
  // another attempt of the same profile.
  place.owner_ = nullptr;
  end_attempt(place.profile_);
  auto& slot = connections_[place.profile_];
  // For a profile's first connection the replaced one is empty, and abort_tasks skips its unset
  // functions.
  BackgroundConnection replaced = std::exchange(slot, std::move(connection));
  replaced.abort_tasks();
}

bool BackgroundProfiles::leave(const std::string& profile, std::uint64_t id) {
  std::lock_guard lock(lock_);
  auto it = connections_.find(profile);
  // Another id means a newer connection took the slot, and that one must stay.
  if (it == connections_.end() || it->second.id != id) return false;
  BackgroundConnection taken = std::move(it->second);
  connections_.erase(it);
  if (taken.abort_writer) taken.abort_writer();
  if (taken.stop_liveness) taken.stop_liveness();
  return true;
}

bool BackgroundProfiles::close(const std::string& profile) {
  std::lock_guard lock(lock_);
  auto it = connections_.find(profile);
  if (it == connections_.end()) return false;
  it->second.abort_tasks();
  connections_.erase(it);
  return true;
}

std::shared_ptr<conn::NodeClient> BackgroundProfiles::client_of(const std::string& profile) const {
  std::lock_guard lock(lock_);
  auto it = connections_.find(profile);
  return it == connections_.end() ? nullptr : it->second.client;
}

void BackgroundProfiles::visit(
    const std::function<void(const std::string&, const BackgroundConnection&)>& visit) const {
  std::lock_guard lock(lock_);
  for (const auto& [profile, connection] : connections_) visit(profile, connection);
}

}  // namespace korvel::app
