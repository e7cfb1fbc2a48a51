#pragma once

// The tasks that listen to one node connection: the reader (node messages to the handler,
// terminal output to batched events, the end of the connection), the connection's liveness, which
// tells the front end how lively its node is (stale, fresh again, the round trips) and ends the
// connection once the node stays silent, and the handler that turns each node message into its
// effect.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/connection/node_client.h"
#include "app/connection/route_auth.h"
#include "app/log/peer_log.h"
#include "protocol/messages.h"

namespace korvel::app {
class ArtifactStreamSlot;
class ConnectionSlot;
class ConnectionScope;
class EventSink;
class PendingReplies;
class SessionCache;
class TerminalEchoProbe;
}  // namespace korvel::app

namespace korvel::app::conn {

class ConnectionRuntime;

// Where the tasks of one connection send their events and the state owners they fill and read;
// every owner outlives the connection, but for the connection's own (its scope, the replies
// waited for on it, its writer), which the tasks share.
struct EventLoopEnv {
  EventSink* events = nullptr;
  // Every line the node's messages cause is the node's.
  PeerLog log;
  ConnectionSlot* connection = nullptr;
  std::shared_ptr<PendingReplies> pending_replies;
  SessionCache* sessions = nullptr;
  TerminalEchoProbe* terminal_echo_probe = nullptr;
  // The scope of the connection the messages come on, and its writer: what the connection's arms
  // start (the diagnostics requests, their watchdogs, their answers) belongs to that connection.
  std::shared_ptr<ConnectionScope> connection_scope;
  std::weak_ptr<NodeClient> client;
  ArtifactStreamSlot* artifact_stream = nullptr;
  ConnectionRuntime* runtime = nullptr;
};

class Liveness;

// The current connection's liveness (its pings, its staleness told to the front end, its round
// trips under `connection_id`, its end once the node stays silent); its `stop()` ends it.
std::shared_ptr<Liveness> start_keep_alive_task(EventLoopEnv env,
                                                std::shared_ptr<net::WebSocket> socket,
                                                std::shared_ptr<NodeClient> client,
                                                std::optional<std::string> connection_id);

// The reader of the connection `liveness` judges, which tells why the connection ended when it
// gave the node up.
TaskHandle start_reader_task(EventLoopEnv env, RawConnection connection,
                             std::shared_ptr<NodeClient> client,
                             std::optional<std::string> profile_name, std::uint64_t generation,
                             std::shared_ptr<Liveness> liveness);

// One node message's effect; never fails.
void handle_server_message(ServerMessage message, const EventLoopEnv& env, std::uint64_t generation,
                           const std::optional<std::string>& profile_name);

}  // namespace korvel::app::conn
