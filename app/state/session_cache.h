#pragma once

// The sessions of the current node as its messages last described them (each the JSON the page
// reads), and the sessions this application is attached to. The event loop fills them; a
// connect or a disconnect empties them.

#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "protocol/json/value.h"

namespace korvel::app {

class SessionCache {
 public:
  std::vector<json::Value> sessions() const;
  void replace(std::vector<json::Value> sessions);
  void add(json::Value session);
  // Adds the session unless one with its id is cached.
  void add_if_absent(json::Value session);
  // Changes the first cached session with that id; no entry, no change.
  void change(const std::string& id, const std::function<void(json::Value&)>& change);
  // Drops the session from the list and from the attached ones.
  void remove(const std::string& id);

  void attach(const std::string& id);
  void detach(const std::string& id);

  // Empties the list, then the attached sessions.
  void clear();

 private:
  mutable std::shared_mutex sessions_lock_;
  std::vector<json::Value> sessions_;
  mutable std::shared_mutex attached_lock_;
  std::set<std::string> attached_;
};

}  // namespace korvel::app
