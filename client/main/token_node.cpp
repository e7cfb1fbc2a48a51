/*
 * Decides whether a token that was found rather than typed may go to the node dialled.
 * given_token_node ties an environment token inside a session to that session's node;
 * check_token_node then compares the keys of the token's node and the dialled one. A mismatch
 * becomes an error worded after the token's owner and after which of --host and --port were given.
 */
#include "client/main/token_node.h"

#include <fmt/format.h>

#include "core/text/terminal_text.h"

namespace korvel::entry {

namespace {

// What chose the node dialled, as the user named it.
std::string_view named_by(const ConnectionOptions& options) {
  // Each phrase brings its own verb because it is set straight after "the node" and its address:
  // with only a port given, the text reads "the node ... --port names".
  if (options.host && options.port) return "--host and --port name";
  if (options.host) return "--host names";
  if (options.port) return "--port names";
  return "this Korvel session's KORVEL_DAEMON_SOCKET names";
}

// The way back for each case of named_by, tested in the same order so that both halves of the
// refusal speak of the same options.
std::string_view left_out(const ConnectionOptions& options) {
  if (options.host && options.port) return "leave out --host and --port";
  if (options.host) return "leave out --host";
  if (options.port) return "leave out --port";
  return "run the command outside the session";
}

}  // namespace

std::optional<TokenNode> given_token_node(const cli::Cli& cli,
                                          const std::optional<node::NodeAddress>& daemon_socket) {
  if (!cli.token || !daemon_socket) return std::nullopt;
  if (cli.sources.token != cli::ValueSource::Environment) return std::nullopt;
  return TokenNode{TokenOwner::session, *daemon_socket};
}

Status<> check_token_node(const TokenNode& token, const node::NodeAddress& dialled,
                          const ConnectionOptions& options) {
  // The key is how an address is remembered: two spellings of one node give the same key.
  if (token.node.key() == dialled.key()) return Unit{};
  const bool session = token.owner == TokenOwner::session;
  // Only the words use these one-line forms; the comparison above is made on the keys as they are.
  const std::string node = std::string(one_line_text(dialled.key()));
  const std::string host = std::string(one_line_text(dialled.host));
  // Inside a session a profile reaches another node only by its address.
  const std::string profile_use =
      session
          ? fmt::format("korvel --profile <name> --host {} --port {} <command>", host, dialled.port)
          : std::string("korvel --profile <name> <command>");
  // The braces are filled by position, so rewording a sentence means moving its arguments too.
  return Error{fmt::format(
      "no token is known for {}, the node {}, so nothing was sent: {} is for {}.\n"
      "To reach {}: pass --token, or save a profile for it (korvel profile add <name> --token "
      "<token> --host {} --port {}) and use {}. For {}, {}.",
      node, named_by(options),
      session ? "this Korvel session's credential (KORVEL_TOKEN)" : "this machine's node's token",
      std::string(one_line_text(token.node.key())), node, host, dialled.port, profile_use,
      session ? "the session's node" : "this machine's node", left_out(options))};
}

}  // namespace korvel::entry
