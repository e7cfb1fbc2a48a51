#include "app/state/session_cache.h"

#include <iterator>
#include <mutex>
#include <utility>

namespace korvel::app {

std::vector<proto::SessionInfo> SessionCache::sessions() const {
  std::shared_lock lock(sessions_lock_);
  return {sessions_.begin(), sessions_.end()};
}

void SessionCache::append(proto::SessionInfo session) {
  const json::Uuid id = session.id;
  sessions_.push_back(std::move(session));
  // An id's entries keep the order they were inserted in: list order.
  by_id_.emplace(id, std::prev(sessions_.end()));
}

void SessionCache::replace(std::vector<proto::SessionInfo> sessions) {
  std::unique_lock lock(sessions_lock_);
  sessions_.clear();
  by_id_.clear();
  for (proto::SessionInfo& session : sessions) append(std::move(session));
}

void SessionCache::add(proto::SessionInfo session) {
  std::unique_lock lock(sessions_lock_);
  append(std::move(session));
}

void SessionCache::add_if_absent(proto::SessionInfo session) {
  std::unique_lock lock(sessions_lock_);
  if (!by_id_.contains(session.id)) append(std::move(session));
}

void SessionCache::change(const json::Uuid& id,
                          const std::function<void(proto::SessionInfo&)>& change) {
  std::unique_lock lock(sessions_lock_);
  const auto first = by_id_.lower_bound(id);
  if (first == by_id_.end() || first->first != id) return;
  proto::SessionInfo& cached = *first->second;
  change(cached);
  if (cached.id == id) return;
  // A change that gave the entry another id (no message of the node does): found by its new one
  // from now on, in list order among that id's entries.
  by_id_.clear();
  for (auto at = sessions_.begin(); at != sessions_.end(); ++at) by_id_.emplace(at->id, at);
}

void SessionCache::remove(const json::Uuid& id) {
  {
    std::unique_lock lock(sessions_lock_);
    auto [from, to] = by_id_.equal_range(id);
    for (auto at = from; at != to; ++at) sessions_.erase(at->second);
    by_id_.erase(from, to);
  }
  std::unique_lock lock(attached_lock_);
  attached_.erase(json::to_string(id));
}

void SessionCache::attach(const std::string& id) {
  std::unique_lock lock(attached_lock_);
  attached_.insert(id);
}

void SessionCache::detach(const std::string& id) {
  std::unique_lock lock(attached_lock_);
  attached_.erase(id);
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
