#include "app/state/session_cache.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace korvel::app {
namespace {

std::string id_of(const proto::SessionInfo& session) {
  return json::to_string(session.id);
}

}  // namespace

std::vector<proto::SessionInfo> SessionCache::sessions() const {
  std::shared_lock lock(sessions_lock_);
  return sessions_;
}

void SessionCache::replace(std::vector<proto::SessionInfo> sessions) {
  std::unique_lock lock(sessions_lock_);
  sessions_ = std::move(sessions);
}

void SessionCache::add(proto::SessionInfo session) {
  std::unique_lock lock(sessions_lock_);
  sessions_.push_back(std::move(session));
}

void SessionCache::add_if_absent(proto::SessionInfo session) {
  const std::string id = id_of(session);
  std::unique_lock lock(sessions_lock_);
  for (const proto::SessionInfo& cached : sessions_) {
    if (id_of(cached) == id) return;
  }
  sessions_.push_back(std::move(session));
}

void SessionCache::change(const std::string& id,
                          const std::function<void(proto::SessionInfo&)>& change) {
  std::unique_lock lock(sessions_lock_);
  for (proto::SessionInfo& cached : sessions_) {
    if (id_of(cached) != id) continue;
    change(cached);
    return;
  }
}

void SessionCache::remove(const std::string& id) {
  {
    std::unique_lock lock(sessions_lock_);
    std::erase_if(sessions_, [&](const proto::SessionInfo& v) { return id_of(v) == id; });
  }
  std::unique_lock lock(attached_lock_);
  attached_.erase(id);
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
    sessions_.clear();
  }
  std::unique_lock lock(attached_lock_);
  attached_.clear();
}

}  // namespace korvel::app
