#include "client/cli/gen/handlers_agent_facing.h"
#include "client/cli/gen/handlers_team.h"
#include "client/cli/gen/handlers_work_groups.h"
#include "client/main/roads.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include "client/commands/report_commands.h"
#include "client/main/connection_settings.h"
#include "client/main/daemon_token.h"
#include "client/mcp/agent_context_server.h"
#include "client/mcp/report_server.h"
#include "client/mcp/stdio_server.h"
#include "client/mcp/team_server.h"
#include "client/mcp/tool_connection.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

constexpr std::uint16_t kDefaultPort = 9178;

// Host and port from the session's daemon socket, else the options and their defaults; the
// token from --token / KORVEL_TOKEN only for the servers an agent starts (so they address the
// node that started the agent), else the local node's too. No token ends the command.
std::optional<mcp::Endpoint> resolve_daemon_endpoint_or_exit(const cli::Cli& cli,
                                                             const EndpointRoad& road,
                                                             AppContext& context) {
  const std::string_view name = road.name;
  const bool agent_server = road.token == EndpointToken::Session;
  const ConnectionOptions options = connection_options(cli);
  mcp::Endpoint endpoint;
  if (auto socket = daemon_socket_from_env(context.log)) {
    endpoint.address = *socket;
  } else {
    endpoint.address = settings::node_address(options.host.value_or("127.0.0.1"),
                                              options.port.value_or(kDefaultPort));
  }
  endpoint.tls = options.tls;
  endpoint.pins = context.pins;
  endpoint.err = &context.io.err;
  std::optional<std::string> token = cli.token;
  if (!token && !agent_server) token = local_daemon_token();
  if (!token) {
    if (agent_server) {
      context.io.err << "error: " << name
                     << " needs KORVEL_TOKEN, and the agent did not pass it to this MCP server. "
                        "Restart the agent session so Korvel starts it with a fresh session "
                        "token.\n";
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

mcp::LogEvent log_events(const Logger& log) {
  return [&log](mcp::LogSeverity severity, std::string_view target, std::string_view message,
                std::string_view field, std::string_view value) {
    const LogLevel level = severity == mcp::LogSeverity::warn ? LogLevel::warn : LogLevel::debug;
    log.log(level, target, message, {{field, std::string(value)}});
  };
}

}  // namespace

asio::awaitable<Outcome> endpoint_road(const cli::Cli& cli, AppContext& context,
                                       const EndpointRoad& road, EndpointHandler handler) {
  if (road.token == EndpointToken::Hook) {
    mcp::Endpoint endpoint;
    commands::EndpointContext node{context.io, endpoint, context};
    node.require_endpoint = [&cli, &context, &endpoint, &road] {
      auto resolved = resolve_daemon_endpoint_or_exit(cli, road, context);
      if (!resolved) {
        context.io.out << std::flush;
        std::_Exit(1);
      }
      endpoint = std::move(*resolved);
    };
    auto done = co_await handler(node);
    context.io.out << std::flush;
    if (!done) co_return failure(done.error());
    co_return 0;
  }
  auto endpoint = resolve_daemon_endpoint_or_exit(cli, road, context);
  if (!endpoint) co_return 1;
  commands::EndpointContext node{context.io, *endpoint, context};
  auto done = co_await handler(node);
  context.io.out << std::flush;
  if (!done) co_return failure(done.error());
  co_return 0;
}

}  // namespace korvel::entry

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// The server is held by the coroutine itself: callers pass a temporary.
asio::awaitable<Status<>> serve(mcp::ToolServer server, EndpointContext& context) {
  const mcp::LogEvent log = entry::log_events(context.program.log);
  co_return co_await mcp::run_stdio_server(server, STDIN_FILENO, STDOUT_FILENO, log);
}

asio::awaitable<Status<>> report(cli::ReportCommand command, EndpointContext& context) {
  const mcp::Endpoint& node = context.endpoint;
  const OpenConnection open = [&node]() { return mcp::connect_daemon_with_context(node); };
  const ReportIo io{context.io.out, context.io.in};
  co_return co_await run_report_command(command, open, io);
}

}  // namespace

asio::awaitable<Status<>> run(const cli::agent::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::agent_context_server(context.endpoint);
  co_return co_await serve(std::move(server), context);
}

asio::awaitable<Status<>> run(const cli::team::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::team_server(context.endpoint);
  co_return co_await serve(std::move(server), context);
}

asio::awaitable<Status<>> run(const cli::report::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::report_server(context.endpoint);
  co_return co_await serve(std::move(server), context);
}

asio::awaitable<Status<>> run(const cli::report::Post& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await report(std::move(command), context);
}

asio::awaitable<Status<>> run(const cli::report::Update& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await report(std::move(command), context);
}

asio::awaitable<Status<>> run(const cli::report::Attach& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await report(std::move(command), context);
}

asio::awaitable<Status<>> run(const cli::report::Ls& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await report(std::move(command), context);
}

}  // namespace korvel::commands
