#pragma once

// A token a command finds, rather than one the user gives it on the command line, is a secret of
// the node it came from: this machine's node's (its access file or its settings) is for the
// address that node listens on, a session's credential (KORVEL_TOKEN inside a session) for the
// session's node. A command that dials another node with such a token is refused before anything
// is sent, in words that name the node dialled and how to give it a token of its own.

#include <optional>

#include "client/cli/cli.h"
#include "client/main/connection_settings.h"
#include "core/result/result.h"
#include "node/node_address.h"

namespace korvel::entry {

enum class TokenOwner { local_node, session };

// The node a found token is for.
struct TokenNode {
  TokenOwner owner;
  node::NodeAddress node;
};

// Inside a session, a token of the environment (KORVEL_TOKEN, or its older name) is the session's
// credential, for the session's node; one on the command line, or any outside a session, is the
// user's to send where the command goes: none.
std::optional<TokenNode> given_token_node(const cli::Cli& cli,
                                          const std::optional<node::NodeAddress>& daemon_socket);

// Success when `dialled` is the node the token is for; else the refusal. `options` tell what named
// the node dialled, for the words.
Status<> check_token_node(const TokenNode& token, const node::NodeAddress& dialled,
                          const ConnectionOptions& options);

}  // namespace korvel::entry
