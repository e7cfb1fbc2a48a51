// The reach of a command that talks to the node on its own (the tool servers, the report
// commands, the agent hooks): the node's address and token resolved once, as its token source
// says, before the handler runs.

#include "client/main/reaches.h"

#include <cstdlib>
#include <ostream>

#include "client/main/connection_settings.h"
#include "client/main/daemon_token.h"
#include "client/main/local_endpoint.h"
#include "client/main/token_node.h"
#include "client/scope/terminal_mode.h"
#include "client/tool_framework/tool_connection.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/node_connection.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

// Host and port from the session's daemon socket, else the options and their defaults; the
// token from --token / KORVEL_TOKEN only for the servers an agent starts (so they address the
// node that started the agent), else the local node's too. No token ends the command.
std::optional<tool_framework::Endpoint> resolve_daemon_endpoint_or_exit(const cli::Cli& cli,
                                                                        const EndpointReach& reach,
                                                                        AppContext& context) {
  const std::string_view name = reach.name;
  const bool agent_server = reach.token == EndpointToken::Session;
  const ConnectionOptions options = connection_options(cli);
  tool_framework::Endpoint endpoint;
  if (auto socket = daemon_socket_from_env(context.log)) {
    endpoint.address = *socket;
  } else {
    endpoint.address = node::node_address(options.host.value_or("127.0.0.1"),
                                          options.port.value_or(product::kDefaultNodePort));
  }
  endpoint.tls = options.tls;
  endpoint.pins = context.pins;
  endpoint.err = &context.io.err;
  endpoint.scope = &context.io.scope;
  std::optional<std::string> token = cli.token;
  std::optional<Error> read_failure;
  if (!token && !agent_server) {
    auto local = local_node_token();
    if (!local) {
      read_failure = std::move(local).error();
    } else if (*local) {
      // This machine's node's token goes to that node alone.
      if (auto checked =
              check_token_node({TokenOwner::local_node, (*local)->node}, endpoint.address, options);
          !checked) {
        context.io.err << "error: " << checked.error().full_text() << "\n" << std::flush;
        return std::nullopt;
      }
      token = std::move((*local)->token);
    }
  }
  if (!token) {
    if (agent_server) {
      context.io.err << "error: " << name
                     << " needs KORVEL_TOKEN, and the agent did not pass it to this MCP server. "
                        "Restart the agent session so Korvel starts it with a fresh session "
                        "token.\n";
    } else if (read_failure) {
      context.io.err << "error: a daemon token is required for " << name
                     << ": set KORVEL_TOKEN (or OLMET_TOKEN), or pass --token ("
                     << std::string(one_line_text(read_failure->full_text())) << ")\n";
    } else {
      context.io.err << "error: a daemon token is required for " << name
                     << ": set KORVEL_TOKEN (or OLMET_TOKEN), or pass --token (no token found in "
                        "the local korveld config)\n";
    }
    context.io.err << std::flush;
    return std::nullopt;
  }
  endpoint.token = std::move(*token);
  return endpoint;
}

}  // namespace

Result<tool_framework::Endpoint> local_settings_endpoint(const cli::Cli& cli, AppContext& context) {
  const ConnectionOptions options = connection_options(cli);
  const auto daemon_socket = daemon_socket_from_env(context.log);
  KORVEL_ASSIGN_OR_RETURN(
      auto local, connect::resolve_local_daemon_connection(daemon_socket, options.host,
                                                           options.port, cli.token, options.tls));
  tool_framework::Endpoint endpoint;
  endpoint.address = node::node_address(local.host, local.port);
  // A found token (the access file's, a session's credential) goes to its own node alone.
  std::optional<TokenNode> owner = given_token_node(cli, daemon_socket);
  if (local.token_node) owner = TokenNode{TokenOwner::local_node, *local.token_node};
  if (owner) KORVEL_TRY(check_token_node(*owner, endpoint.address, options));
  endpoint.token = std::move(local.token);
  endpoint.tls = local.tls;
  endpoint.pins = context.pins;
  for (const auto& [key, pin] : local.pins.daemon_pins) endpoint.pins.daemon_pins[key] = pin;
  endpoint.err = &context.io.err;
  endpoint.scope = &context.io.scope;
  return endpoint;
}

namespace {

// `require`, when given, fills `endpoint` the first time the command needs the node.
asio::awaitable<Outcome> run_on_endpoint(const tool_framework::Endpoint& endpoint,
                                         AppContext& context, const EndpointHandler& handler,
                                         std::function<void()> require = {}) {
  commands::EndpointContext node{context.io, endpoint, command_log(context.log)};
  node.require_endpoint = std::move(require);
  auto done = co_await handler(node);
  context.io.out << std::flush;
  if (!done) co_return failure(done.error());
  co_return 0;
}

}  // namespace

asio::awaitable<Outcome> endpoint_reach(const cli::Cli& cli, AppContext& context,
                                        const EndpointReach& reach, EndpointHandler handler) {
  // A hook's run must not fail at a setting it may never need; every other command refuses a
  // reply limit it cannot keep before it reaches the node.
  if (reach.token != EndpointToken::Hook) {
    if (auto limit = node::configured_reply_timeout(); !limit) co_return failure(limit.error());
  }
  if (reach.token == EndpointToken::Hook) {
    tool_framework::Endpoint endpoint;
    endpoint.scope = &context.io.scope;
    std::function<void()> require = [&cli, &context, &endpoint, &reach] {
      auto resolved = resolve_daemon_endpoint_or_exit(cli, reach, context);
      if (!resolved) {
        context.io.out << std::flush;
        scope::restore_terminal_now();
        std::_Exit(1);
      }
      endpoint = std::move(*resolved);
    };
    co_return co_await run_on_endpoint(endpoint, context, handler, std::move(require));
  }
  if (reach.token == EndpointToken::Settings) {
    auto endpoint = local_settings_endpoint(cli, context);
    if (!endpoint) co_return command_failure(endpoint.error(), context);
    co_return co_await run_on_endpoint(*endpoint, context, handler);
  }
  auto endpoint = resolve_daemon_endpoint_or_exit(cli, reach, context);
  if (!endpoint) co_return 1;
  co_return co_await run_on_endpoint(*endpoint, context, handler);
}

}  // namespace korvel::entry
