#pragma once

// A saved profile inside a node-started session. The session's daemon socket stands before a
// profile's host and port, so a command that names a profile there could dial the session's node
// with the profile's token, a secret of another node: such a command is refused before anything
// is sent. A default profile is passed over there altogether; when that leaves the command
// without a token, the words say so.

#include <optional>
#include <string>

#include "client/main/connection_settings.h"
#include "client/settings/profiles.h"
#include "core/result/result.h"
#include "node/node_address.h"

namespace korvel::entry {

// The node a named profile is for: what the command would dial with no session around it, the
// options' host and port, else the profile's, else 127.0.0.1 and 9178.
node::NodeAddress profile_node(const ConnectionOptions& options, const settings::Profile& profile);

// Where the address a command dials came from, for the words of a refusal.
struct SessionDial {
  node::NodeAddress dialled;
  bool host_from_socket = false;
  bool port_from_socket = false;
};

// Success when the command dials the named profile's own node (or a node list, which the
// profile or the options name); else the refusal, which names both nodes and how to reach the
// profile's.
Status<> check_profile_node(const ConnectionOptions& options, const settings::Profile& profile,
                            const SessionDial& dial);

// A default profile holding a token that a session passed over.
struct PassedOverProfile {
  std::string name;
  node::NodeAddress node;  // the profile's own host and port
  bool node_list = false;  // the profile names a node list
  node::NodeAddress session_node;
};

// Inside a session (`daemon_socket`) with no profile named, the default profile when it holds a
// token; none otherwise, also when the profiles cannot be read (the words then stay as they are).
std::optional<PassedOverProfile> passed_over_default_profile(
    const ConnectionOptions& options, const std::optional<node::NodeAddress>& daemon_socket);

// The last two of the three lines of a missing token, for a passed-over profile: what has no
// token (`no_token`, without its parentheses), why the profile was passed over, and how to use it.
std::string passed_over_lines(const PassedOverProfile& passed_over, std::string_view no_token);

}  // namespace korvel::entry
