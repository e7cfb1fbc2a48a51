#pragma once

// The sessions of the current node as its messages last described them (each as its record, so
// that it is written in the record's own key order), and the sessions this application is
// attached to. The event loop fills them; a connect or a disconnect empties them.

#include <functional>
#include <list>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "protocol/json/uuid.h"
#include "protocol/sessions.h"

namespace korvel::app {

class SessionCache {
 public:
  std::vector<proto::SessionInfo> sessions() const;
  void replace(std::vector<proto::SessionInfo> sessions);
  void add(proto::SessionInfo session);
  // Adds the session unless one with its id is cached.
  void add_if_absent(proto::SessionInfo session);
  // Changes the first cached session with that id; no entry, no change.
  void change(const json::Uuid& id, const std::function<void(proto::SessionInfo&)>& change);
  // Drops the session from the list and from the attached ones.
  void remove(const json::Uuid& id);

  void attach(const std::string& id);
  void detach(const std::string& id);

  // Empties the list, then the attached sessions.
  void clear();

 private:
  using Entries = std::list<proto::SessionInfo>;
  // Adds at the end of the list and of its id's entries.
  void append(proto::SessionInfo session);

  mutable std::shared_mutex sessions_lock_;
  // In the order the node's messages gave them; a change or a removal finds its entries by id,
  // so that it costs the same however many sessions are cached.
  Entries sessions_;
  // The entries of each id, in list order (the node may name one id twice).
  std::multimap<json::Uuid, Entries::iterator> by_id_;
  mutable std::shared_mutex attached_lock_;
  std::set<std::string> attached_;
};

}  // namespace korvel::app
