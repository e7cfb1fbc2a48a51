#pragma once

// The current node connection: the record the connect operation installed, the generation of
// the newest attempt (a connect or a disconnect), and what the front end reads of the connection
// made last (its profile and connection id). How lively its node is, its liveness judges.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/state/send_room.h"
#include "app/waits/task_wait.h"
#include "core/result/result.h"

namespace korvel::app {

class WaitingCommandScope;
class ConnectionScope;

namespace conn {
class NodeClient;
}  // namespace conn

// The current node connection as the connect operation installed it: what the node reported,
// the writer's handle, how to stop the connection's three tasks, and the scope of its waits.
struct NodeConnection {
  std::string address;
  std::string token;  // the token the front end gave (not the credential the race used)
  std::optional<std::string> identity;
  std::optional<std::string> cluster_token;
  std::optional<std::string> profile_name;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> connection_id;
  std::string route;  // "plain", "tls" or "tunnel"
  // The relay a tunnel route went by, when the connect named one.
  std::optional<std::string> relay_url;
  std::uint64_t generation = 0;
  std::shared_ptr<conn::NodeClient> client;
  std::function<void()> abort_reader;
  std::function<void()> abort_keep_alive;
  std::function<void()> abort_writer;
  // Ends what the connection's arms started outside its scope (the update download streamed on
  // it), once its waits have ended.
  std::function<void()> end_streams;
  // Queues one request's JSON text on the normal lane, waiting for room until the deadline or
  // the end of the scope.
  std::function<Status<>(std::string message_json, TaskClock::time_point deadline,
                         WaitScope& scope)>
      send;
  // Holds room on the normal lane for a request not yet made, waiting for it as `send` does; and
  // queues the request made in that room.
  std::function<Result<SendRoom>(std::size_t bytes, TaskClock::time_point deadline,
                                 WaitScope& scope)>
      reserve;
  std::function<Status<>(std::string message_json, TaskClock::time_point deadline, WaitScope& scope,
                         SendRoom& room)>
      send_in_room;
  // Every wait made on the connection, its replies among them.
  std::shared_ptr<ConnectionScope> scope;

  // The connection is over: its waits end (before its tasks, so that a wait ends with the
  // connection's text rather than the writer's), then its tasks stop.
  void end() const;
};

// What the front end may read of the current connection; nothing of it to talk to the node with.
struct ConnectionFacts {
  std::string address;
  std::string token;
  std::string route;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> connection_id;
};

class ConnectionSlot {
 public:
  ConnectionSlot();
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // The current connection, for its owners (connecting, probing, the connection's own arms);
  // "not connected to daemon" without one. A command never looks it up: it holds the one it
  // works on (`held`), so that none of its work moves to the next node.
  Result<std::shared_ptr<NodeConnection>> current() const;
  bool connected() const;
  std::optional<ConnectionFacts> facts() const;

  // The connection `command` works on: the current one at its first call, and the same record,
  // live or ended, at every later call until the command's end, so that each request, window,
  // retry and pause of the command goes through that one and ends with it. "not connected to
  // daemon" when there was no connection at the first call; the command's end text once it has
  // ended, when a connection is then no more to be had.
  Result<std::shared_ptr<NodeConnection>> held(WaitingCommandScope& command) const;
  // Hands one request (its JSON text) to the writer of the command's connection; a full lane is
  // waited for in the command's scope until the deadline, or for the ordinary send limit (60 s)
  // without one, unless the connection ends first ("the connection was lost").
  Status<> send(WaitingCommandScope& command, std::string message_json) const;
  Status<> send(WaitingCommandScope& command, std::string message_json,
                TaskClock::time_point deadline) const;
  // Room for one request of `bytes` on the command's connection, for a request costly to make
  // (SendRoom), waited for as `send` waits; then the request made in it. A window that waits for
  // room past the send limit fails with "timed out waiting for the node to take the request".
  Result<SendRoom> reserve_room(WaitingCommandScope& command, std::size_t bytes) const;
  Status<> send(WaitingCommandScope& command, std::string message_json, SendRoom& room) const;

  // A connect or a disconnect begins: every older attempt is superseded. Answers the new
  // attempt's generation.
  std::uint64_t begin_attempt();
  // Whether attempt `generation` is still the newest.
  bool newest(std::uint64_t generation) const;
  // Takes the connection out of the slot and ends it; false when there was none.
  bool disconnect();
  // Puts the connection of attempt `generation` into the slot while no newer attempt (or
  // disconnect) has begun, ending the one it replaces. Otherwise ends it, leaves the slot alone
  // and answers false, with the reason its socket closed during set-up when the reader left one
  // for this generation.
  bool install(std::shared_ptr<NodeConnection> connection,
               std::optional<std::string>* closed_during_setup);
  // The end of a connection's socket, as its reader reports it: the record when it was the
  // current one (taken out of the slot), else null, leaving `reason` for a connect command that
  // is still setting this generation up.
  std::shared_ptr<NodeConnection> end(std::uint64_t generation, const std::string& reason);
  // The node reported a cluster token on connection `generation`.
  void update_cluster_token(std::uint64_t generation, const std::string& token);

  // The profile and the connection id of the connection made last; they outlive it.
  void set_active_profile(std::optional<std::string> name);
  std::optional<std::string> active_profile() const;
  void set_connection_id(std::optional<std::string> id);
  std::optional<std::string> connection_id() const;

 private:
  mutable std::shared_mutex connection_lock_;
  std::shared_ptr<NodeConnection> connection_;
  std::atomic<std::uint64_t> generation_{0};
  // Taken only while connection_lock_ is held (in that order).
  std::mutex setup_close_lock_;
  std::optional<std::pair<std::uint64_t, std::string>> setup_close_;

  // The connection each command holds, from its first `held` to its end, which erases it.
  struct HeldConnections;
  std::shared_ptr<HeldConnections> held_;

  mutable std::shared_mutex last_made_lock_;
  std::optional<std::string> active_profile_;
  std::optional<std::string> connection_id_;
};

}  // namespace korvel::app
