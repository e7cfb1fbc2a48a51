#pragma once

// The foreground connection's life: the route list of a node, the connect operation that races
// it and installs the winner (the newest attempt only), disconnecting, and the reachability
// probes. Called from the command threads; the network work runs on the connection runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/route_race.h"
#include "app/paths/folders.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"
#include "protocol/app_records.h"

namespace korvel::app {
class AppLog;
class ArtifactStreamSlot;
class WaitingCommandScope;
class BackgroundProfiles;
class ConnectionSlot;
class EventSink;
class MemberCertCache;
class SavedProfiles;
class ServiceCalls;
class SessionCache;
class StoreLocks;
class TerminalEchoProbe;
class WaitScope;
}  // namespace korvel::app

namespace korvel::app::conn {

class ConnectionRuntime;

struct ConnectRequest {
  std::vector<std::string> addresses;
  std::string token;
  std::optional<std::string> profile_name;
  std::vector<proto::IrohNodeArg> iroh_nodes;
  std::optional<std::uint64_t> preferred_address_count;
  std::optional<std::uint64_t> preferred_iroh_count;
  // The attempts under way at once, as the command's declaration states it.
  RoutesAtOnce routes_at_once;
};

// The candidate routes of a node; `profile` is the copy of its saved profile, if any.
std::vector<CandidateRoute> build_candidate_routes(const std::vector<std::string>& addresses,
                                                   const std::vector<proto::IrohNodeArg>& tunnels,
                                                   std::uint64_t preferred_addresses,
                                                   std::uint64_t preferred_tunnels,
                                                   const std::optional<ConnectionProfile>& profile,
                                                   SavedProfiles& saved, AppLog* log);

// The state owners the connection's commands use: the connection they replace or read, the
// application's scope its scope is made in, what its messages fill, the saved profiles and their
// store.
struct ConnectOwners {
  ConnectionSlot& connection;
  WaitScope& application;
  SessionCache& sessions;
  TerminalEchoProbe& echo;
  ArtifactStreamSlot& artifact_stream;
  SavedProfiles& profiles;
  BackgroundProfiles& background;
  MemberCertCache& member_certs;
  ServiceCalls& account_service;  // where member certificates come from
  StoreLocks& store_locks;
  ConnectionRuntime& runtime;
  StorePaths paths;
  NamedPathCalls& named_paths;  // where saving the profiles runs (its folder may not answer)
};

// What the connection's waiting commands work with: the owners, and the scope of the command
// whose turns (at the account service, at the store folder) its waits take.
struct ConnectContext {
  ConnectOwners owners;
  EventSink& events;
  AppLog& log;
  WaitingCommandScope& command;
};

// The saved profile of that name, copied; none without a name or such a profile.
std::optional<ConnectionProfile> saved_profile(SavedProfiles& saved,
                                               const std::optional<std::string>& name);
// The request's routes as the connect operation builds them.
std::vector<CandidateRoute> request_routes(const ConnectContext& context,
                                           const ConnectRequest& request,
                                           const std::optional<ConnectionProfile>& profile);
// The race with the profile's cluster token (else the request's token), and once more with the
// request's token when the cluster token was refused.
Result<RaceWin, RaceError> race_routes(const ConnectContext& context, const ConnectRequest& request,
                                       const std::optional<ConnectionProfile>& profile,
                                       const std::vector<CandidateRoute>& routes);

// Closes a connection that won a race and is not kept, waiting for its close at most 2 s.
void close_unused_connection(WaitScope& scope, ConnectionRuntime& runtime,
                             RawConnection connection);

// The connect result's JSON text, or the error text for the front end.
Result<proto::ConnectResult> connect_node(const ConnectContext& context, ConnectRequest request);

// Ends the current connection and any attempt under way, at once.
void disconnect_command(ConnectionSlot& connection, SessionCache& sessions, AppLog& log);

// Whether some route of the node connects and authenticates now; nothing is kept.
bool probe_node_routes(const ConnectContext& context, ConnectRequest request);

// Whether the node answers anything within `timeout_ms` of a ping; none when not connected.
Result<bool> probe_connection(const ConnectContext& context, std::uint64_t timeout_ms);

Result<proto::PairNodeResult> pair_node(const ConnectContext& context, ConnectRequest request,
                                        std::string code,
                                        std::optional<std::string> expected_identity);

}  // namespace korvel::app::conn
