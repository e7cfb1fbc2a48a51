#pragma once

// The local half of the GitHub App set-up: a listener on 127.0.0.1 that serves the start page
// and waits, for at most 15 minutes, for GitHub to send the browser back with a code, which it
// hands to the node. Only the newest set-up runs; starting another or cancelling stops it quietly.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/state/pending_slot.h"
#include "core/result/result.h"
#include "protocol/json/uuid.h"

namespace korvel::app {
class EventSink;
struct NodeConnection;
namespace conn {
class ConnectionRuntime;
}  // namespace conn
}  // namespace korvel::app

namespace korvel::app::github_app {

struct ListenerShared;

// Stops its set-up's listener when signalled or dropped; a listener that has ended ignores it.
class StopHandle : public StopOnDrop {
 public:
  explicit StopHandle(std::shared_ptr<ListenerShared> shared) : shared_(std::move(shared)) {}
  ~StopHandle() override { signal(); }
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;
  void signal();

 private:
  std::shared_ptr<ListenerShared> shared_;
};

struct SetupRequest {
  json::Uuid account_id;
  std::string name;          // trimmed, checked
  std::string organisation;  // trimmed, checked; empty for the user's own account
  std::string github_url;    // the web address of GitHub, without a trailing "/"
  std::string product_url;
};

// What a set-up keeps: the slot of the pending set-up, the connection it began on (none when there
// was none), to which alone its listener hands the code, and where the listener runs. The set-up
// does not keep that connection alive: once it has ended, the code goes to no node.
struct SetupOwners {
  PendingSlot& pending;
  std::shared_ptr<NodeConnection> connection;
  conn::ConnectionRuntime& runtime;
};

// Binds the listener, starts serving it on the connections' network thread and answers the start
// page's address.
Result<std::string> begin_setup(const SetupRequest& request, const SetupOwners& owners,
                                EventSink& events);

}  // namespace korvel::app::github_app
