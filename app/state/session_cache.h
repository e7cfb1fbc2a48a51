#pragma once

// The sessions of the current node as its messages last described them (each as its record, so
// that it is written in the record's own key order), and the sessions this application is
// attached to. The event loop fills them; a connect or a disconnect empties them. The cache holds
// one entry an id and at most the cap its caller declares (the node's messages grow it): a
// session for an id it holds replaces that entry, and one past the cap is not kept. The attached
// sessions are held the same way, to a cap of their own.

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
  std::size_t size() const;
  // Holds the list in its order, a later entry for an id in place of an earlier one, and the
  // first `cap` ids only; answers how many sessions were not kept.
  std::size_t replace(std::vector<proto::SessionInfo> sessions, std::size_t cap);
  // Replaces the entry of the session's id where it holds one, else adds the session at the end
  // while fewer than `cap` are held; answers whether the session is held.
  bool add(proto::SessionInfo session, std::size_t cap);
  // Adds the session unless one with its id is cached or `cap` are; answers whether it is held.
  bool add_if_absent(proto::SessionInfo session, std::size_t cap);
  // Changes the cached session with that id; no entry, no change.
  void change(const json::Uuid& id, const std::function<void(proto::SessionInfo&)>& change);
  // Drops the session from the list and from the attached ones.
  void remove(const json::Uuid& id);

  // Holds the attachment unless `cap` other sessions are attached; answers whether it is held.
  bool attach(const json::Uuid& id, std::size_t cap);
  void detach(const json::Uuid& id);
  std::size_t attached() const;

  // Empties the list, then the attached sessions.
  void clear();

 private:
  using Entries = std::list<proto::SessionInfo>;
  // Replaces the entry of the session's id, or adds it at the end while fewer than `cap` are held.
  bool keep(proto::SessionInfo session, std::size_t cap);

  mutable std::shared_mutex sessions_lock_;
  // In the order the node's messages gave them; a change or a removal finds its entries by id,
  // so that it costs the same however many sessions are cached.
  Entries sessions_;
  // The entry of each id.
  std::map<json::Uuid, Entries::iterator> by_id_;
  mutable std::shared_mutex attached_lock_;
  std::set<json::Uuid> attached_;
};

}  // namespace korvel::app
