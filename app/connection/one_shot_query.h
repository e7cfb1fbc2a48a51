#pragma once

// One question to a node over a connection of its own: the route taken from the current
// connection (and, for another node of the cluster, from the current profile's nodes), one
// request, the first answer of the awaited kind or the node's error, all within 15 seconds of
// the call, its connection's wait included.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "node/node_url.h"
#include "protocol/messages.h"

namespace korvel::app {
class AppLog;
class WaitingCommandScope;
class ConnectionSlot;
class SavedProfiles;
}  // namespace korvel::app

namespace korvel::app::conn {

class ConnectionRuntime;

// What a question of its own reads: the command's connection and its saved profile, and where it
// runs.
struct OneShotOwners {
  ConnectionSlot& connection;
  SavedProfiles& profiles;
  ConnectionRuntime& runtime;
};

inline constexpr std::chrono::seconds kOneShotLimit{15};

struct OneShotRoute {
  std::string address;
  std::optional<node::NodeAddress> node;  // a direct route's address, read once
  std::string token;
  std::optional<std::string> identity_pin;
  std::optional<std::string> relay_url;
  // A direct route over TLS also to a host on this machine: as the connection went, or as its
  // profile or address asks.
  bool tls = false;
};

// The route to the command's node, or to `node_address`, which must be that node's address or
// one of its profile's nodes: the cluster token goes to no other address.
Result<OneShotRoute> one_shot_route(WaitingCommandScope& command, const OneShotOwners& owners,
                                    const std::optional<std::string>& node_address);

Result<ServerMessage> one_shot_query(WaitingCommandScope& scope, const OneShotOwners& owners,
                                     AppLog& log, const std::optional<std::string>& node_address,
                                     const ClientMessage& request, std::string_view awaited_tag,
                                     std::string_view closed_text);

}  // namespace korvel::app::conn
