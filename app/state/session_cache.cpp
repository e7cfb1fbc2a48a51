#include "app/state/session_cache.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace korvel::app {
namespace {

std::string id_of(const json::Value& session) {
  if (session.kind() != json::Kind::Object) return {};
  const json::Value* id = session.as_object().find("id");
  return id && id->kind() == json::Kind::String ? id->as_string() : std::string();
}

}  // namespace

std::vector<json::Value> SessionCache::sessions() const {
  std::shared_lock lock(sessions_lock_);
  return sessions_;
}

void SessionCache::replace(std::vector<json::Value> sessions) {
  std::unique_lock lock(sessions_lock_);
  sessions_ = std::move(sessions);
}

void SessionCache::add(json::Value session) {
  std::unique_lock lock(sessions_lock_);
  sessions_.push_back(std::move(session));
}

void SessionCache::add_if_absent(json::Value session) {
  const std::string id = id_of(session);
  std::unique_lock lock(sessions_lock_);
  for (const json::Value& cached : sessions_) {
    if (id_of(cached) == id) return;
  }
  sessions_.push_back(std::move(session));
}

void SessionCache::change(const std::string& id, const std::function<void(json::Value&)>& change) {
  std::unique_lock lock(sessions_lock_);
  for (json::Value& cached : sessions_) {
    if (id_of(cached) != id) continue;
    change(cached);
    return;
  }
}

void SessionCache::remove(const std::string& id) {
  {
    std::unique_lock lock(sessions_lock_);
    std::erase_if(sessions_, [&](const json::Value& v) { return id_of(v) == id; });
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
