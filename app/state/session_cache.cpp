/*
 * Keeps the sessions in a list for their order and a map from id to list entry for lookup; both
 * change together under sessions_lock_. The attached ids have a lock of their own, and no method
 * holds both locks at once, so the two cannot deadlock. Adding goes through keep(), which applies
 * the cap.
 */
#include "app/state/session_cache.h"

#include <iterator>
#include <mutex>
#include <utility>

namespace korvel::app {

std::vector<proto::SessionInfo> SessionCache::sessions() const {
  std::shared_lock lock(sessions_lock_);
  return {sessions_.begin(), sessions_.end()};
}

std::size_t SessionCache::size() const {
  std::shared_lock lock(sessions_lock_);
  return sessions_.size();
}

// The caller holds sessions_lock_ exclusively. A replaced entry keeps its place in the list, and
// replacing works even at the cap.
bool SessionCache::keep(proto::SessionInfo session, std::size_t cap) {
  if (auto held = by_id_.find(session.id); held != by_id_.end()) {
    *held->second = std::move(session);
    return true;
  }
  if (sessions_.size() >= cap) return false;
  // Copied before the move, which may leave the session's own id unusable as the key.
  const json::Uuid id = session.id;
  sessions_.push_back(std::move(session));
  // List iterators stay valid while other entries come and go, so the map can store them.
  by_id_.emplace(id, std::prev(sessions_.end()));
  return true;
}

std::size_t SessionCache::replace(std::vector<proto::SessionInfo> sessions, std::size_t cap) {
  std::unique_lock lock(sessions_lock_);
  sessions_.clear();
  by_id_.clear();
  std::size_t not_kept = 0;
  // With a cap of 2, the ids A, B, A, C leave the later A, then B; C is refused and the answer is
  // 1.
  for (proto::SessionInfo& session : sessions) not_kept += keep(std::move(session), cap) ? 0 : 1;
  return not_kept;
}

bool SessionCache::add(proto::SessionInfo session, std::size_t cap) {
  std::unique_lock lock(sessions_lock_);
  return keep(std::move(session), cap);
}

bool SessionCache::add_if_absent(proto::SessionInfo session, std::size_t cap) {
  std::unique_lock lock(sessions_lock_);
  if (by_id_.contains(session.id)) return true;
  return keep(std::move(session), cap);
}

void SessionCache::change(const json::Uuid& id,
                          const std::function<void(proto::SessionInfo&)>& change) {
  std::unique_lock lock(sessions_lock_);
  const auto held = by_id_.find(id);
  if (held == by_id_.end()) return;
  const Entries::iterator entry = held->second;
  // Runs under the exclusive lock, so the callback must not call the cache's session methods: the
  // lock is not recursive.
  change(*entry);
  if (entry->id == id) return;
  // A change that gave the entry another id (no message of the node does): found by its new one
  // from now on, in place of any entry that id had.
  by_id_.erase(held);
  if (auto other = by_id_.find(entry->id); other != by_id_.end()) {
    // The displaced entry goes first, while the map still points to it; the changed one keeps its
    // own place in the list.
    sessions_.erase(other->second);
    other->second = entry;
  } else {
    by_id_.emplace(entry->id, entry);
  }
}

void SessionCache::remove(const json::Uuid& id) {
  {
    std::unique_lock lock(sessions_lock_);
    if (auto held = by_id_.find(id); held != by_id_.end()) {
      sessions_.erase(held->second);
      by_id_.erase(held);
    }
  }
  std::unique_lock lock(attached_lock_);
  attached_.erase(id);
}

bool SessionCache::attach(const json::Uuid& id, std::size_t cap) {
  std::unique_lock lock(attached_lock_);
  if (attached_.contains(id)) return true;
  if (attached_.size() >= cap) return false;
  attached_.insert(id);
  return true;
}

void SessionCache::detach(const json::Uuid& id) {
  std::unique_lock lock(attached_lock_);
  attached_.erase(id);
}

std::size_t SessionCache::attached() const {
  std::shared_lock lock(attached_lock_);
  return attached_.size();
}

void SessionCache::clear() {
  {
    std::unique_lock lock(sessions_lock_);
    by_id_.clear();
    sessions_.clear();
  }
  std::unique_lock lock(attached_lock_);
  attached_.clear();
}

}  // namespace korvel::app
