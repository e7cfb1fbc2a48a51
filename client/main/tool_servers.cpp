/*
 * Finds the address and token of a node for commands that open their own connections, then runs
 * their handlers with them. endpoint_reach chooses the lookup by the command's token source, and
 * run_on_endpoint puts the endpoint in a context, awaits the handler, flushes the output and turns
 * the status into an Outcome. The handlers in korvel::commands read the endpoint from that context
 * to serve tools over standard input and output or to run a report command. The single tool call
 * is the exception: it resolves its own endpoint and drives its own event loop.
 */
#include "client/cli/gen/handlers_agent_facing.h"
#include "client/cli/gen/handlers_team.h"
#include "client/cli/gen/handlers_work_groups.h"
#include "client/main/reaches.h"

#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>

#include <cstdlib>
#include <ostream>

#include "client/commands/report_commands.h"
#include "client/commands/stream_text.h"
#include "client/commands/tool_call_builders.h"
#include "client/main/connection_settings.h"
#include "client/main/daemon_token.h"
#include "client/main/local_endpoint.h"
#include "client/mcp/server/agent_context_server.h"
#include "client/mcp/server/korvel_server.h"
#include "client/mcp/server/report_server.h"
#include "client/mcp/server/stdio_server.h"
#include "client/mcp/server/team_server.h"
#include "client/mcp/tools/korvel_catalogue.h"
#include "client/tools/tool_connection.h"
#include "core/product.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

// Host and port from the session's daemon socket, else the options and their defaults; the
// token from --token / KORVEL_TOKEN only for the servers an agent starts (so they address the
// node that started the agent), else the local node's too. No token ends the command.
std::optional<mcp::Endpoint> resolve_daemon_endpoint_or_exit(const cli::Cli& cli,
                                                             const EndpointReach& reach,
                                                             AppContext& context) {
  const std::string_view name = reach.name;
  const bool agent_server = reach.token == EndpointToken::Session;
  const ConnectionOptions options = connection_options(cli);
  mcp::Endpoint endpoint;
  // The socket gives both parts of the address together: when there is one, --host and --port are
  // not used even if given.
  if (auto socket = daemon_socket_from_env(context.log)) {
    endpoint.address = *socket;
  } else {
    endpoint.address = settings::node_address(options.host.value_or("127.0.0.1"),
                                              options.port.value_or(product::kDefaultNodePort));
  }
  endpoint.tls = options.tls;
  endpoint.pins = context.pins;
  // The endpoint keeps a pointer to the stream, so context must outlive it.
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
    // The reason is already printed, so callers end with status 1 and add no words of their own.
    return std::nullopt;
  }
  endpoint.token = std::move(*token);
  return endpoint;
}

}  // namespace

// Hands a failure back as an Error instead of printing it, so that endpoint_reach and local
// handlers can each report it in their own way.
Result<mcp::Endpoint> local_settings_endpoint(const cli::Cli& cli, AppContext& context) {
  const ConnectionOptions options = connection_options(cli);
  auto local =
      connect::resolve_local_daemon_connection(options.host, options.port, cli.token, options.tls);
  if (!local) return std::move(local).error();
  mcp::Endpoint endpoint;
  // Host, port, token and TLS are all taken from the lookup's result rather than from the raw
  // options, so they belong together.
  endpoint.address = settings::node_address(local->host, local->port);
  endpoint.token = std::move(local->token);
  endpoint.tls = local->tls;
  endpoint.pins = context.pins;
  // The pins found by the lookup are laid over the program's: for a key in both, the lookup's pin
  // wins, and the program's other pins stay.
  for (const auto& [key, pin] : local->pins.daemon_pins) endpoint.pins.daemon_pins[key] = pin;
  endpoint.err = &context.io.err;
  return endpoint;
}

namespace {

// `require`, when given, fills `endpoint` the first time the command needs the node.
asio::awaitable<Outcome> run_on_endpoint(const mcp::Endpoint& endpoint, AppContext& context,
                                         const EndpointHandler& handler,
                                         std::function<void()> require = {}) {
  commands::EndpointContext node{context.io, endpoint, context};
  node.require_endpoint = std::move(require);
  auto done = co_await handler(node);
  // Flushed before the status is looked at, so a failing handler's partial output is written out
  // too.
  context.io.out << std::flush;
  if (!done) co_return failure(done.error());
  co_return 0;
}

// Adapts the program's logger to the callback the server expects. The logger is captured by
// reference and must outlive the callback; a severity other than warn is logged at debug level.
mcp::LogEvent log_events(const Logger& log) {
  return [&log](mcp::LogSeverity severity, std::string_view target, std::string_view message,
                std::string_view field, std::string_view value) {
    const LogLevel level = severity == mcp::LogSeverity::warn ? LogLevel::warn : LogLevel::debug;
    log.log(level, target, message, {{field, std::string(value)}});
  };
}

}  // namespace

// cli, context and reach are references that may be read after a suspension, so the caller must
// keep them alive until the awaited outcome is in.
asio::awaitable<Outcome> endpoint_reach(const cli::Cli& cli, AppContext& context,
                                        const EndpointReach& reach, EndpointHandler handler) {
  if (reach.token == EndpointToken::Hook) {
    // Starts without an address or token and is filled by require. It lives in this coroutine's
    // frame, so the reference require holds stays valid until the handler ends.
    mcp::Endpoint endpoint;
    std::function<void()> require = [&cli, &context, &endpoint, &reach] {
      auto resolved = resolve_daemon_endpoint_or_exit(cli, reach, context);
      if (!resolved) {
        // std::_Exit runs no destructors and flushes no streams, so the buffered output has to be
        // written out first.
        context.io.out << std::flush;
        // require returns nothing and so cannot pass a failure back; ending the process here keeps
        // the handler from going on with an unfilled endpoint.
        std::_Exit(1);
      }
      endpoint = std::move(*resolved);
    };
    co_return co_await run_on_endpoint(endpoint, context, handler, std::move(require));
  }
  if (reach.token == EndpointToken::Settings) {
    auto endpoint = local_settings_endpoint(cli, context);
    // This lookup has printed nothing yet, so its error is reported here; command_failure gives a
    // missing token its own plain line.
    if (!endpoint) co_return command_failure(endpoint.error(), context);
    co_return co_await run_on_endpoint(*endpoint, context, handler);
  }
  auto endpoint = resolve_daemon_endpoint_or_exit(cli, reach, context);
  if (!endpoint) co_return 1;
  co_return co_await run_on_endpoint(*endpoint, context, handler);
}

}  // namespace korvel::entry

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// The server is held by the coroutine itself: callers pass a temporary.
asio::awaitable<Status<>> serve(mcp::ToolServer server, EndpointContext& context) {
  // Held in this frame so that the callback lasts until the server stops.
  const mcp::LogEvent log = entry::log_events(context.program.log);
  // Standard output carries the server's protocol messages from here on; other text written to it
  // would mix with them.
  co_return co_await mcp::run_stdio_server(server, STDIN_FILENO, STDOUT_FILENO, log);
}

// The command is taken by value so that the coroutine's frame owns it across suspensions.
// Connecting is passed on as a function, which leaves it to run_report_command when to open a
// connection.
asio::awaitable<Status<>> report(cli::ReportCommand command, EndpointContext& context) {
  const mcp::Endpoint& node = context.endpoint;
  const OpenConnection open = [&node]() { return mcp::connect_daemon_with_context(node); };
  const ReportIo io{context.io.out, context.io.in};
  co_return co_await run_report_command(command, open, io);
}

}  // namespace

// The unnamed argument only selects the overload; the Mcp commands here differ just in the server
// they build from the endpoint.
asio::awaitable<Status<>> run(const cli::agent::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::agent_context_server(context.endpoint);
  co_return co_await serve(std::move(server), context);
}

// The arguments are judged before the node is looked for, so a malformed call needs no token;
// the tool then runs to its end on a loop of its own.
Status<> run(const cli::tool::Call& args, LocalContext& context) {
  const Result<ToolCallRequest> request = tool_call_request(args);
  if (!request) return request.error();
  // The lookup below takes references, so both pointers must be set before they are dereferenced.
  if (context.program == nullptr || context.invocation == nullptr) {
    return Error{"no node to run the tool on"};
  }
  auto endpoint = entry::local_settings_endpoint(*context.invocation, *context.program);
  if (!endpoint) return std::move(endpoint).error();
  asio::io_context loop;
  // Keeps three endings apart: thrown is set when the call threw, an empty outcome means it never
  // answered, and a filled one holds either the tool's text or its error.
  std::optional<Result<std::string>> outcome;
  std::exception_ptr thrown;
  // A named local, because the coroutine reads its captures through this object until the loop has
  // run out.
  auto call = [&]() -> asio::awaitable<void> {
    outcome =
        co_await mcp::dispatch_agent_cli_tool_call(request->name, request->arguments, *endpoint);
  };
  asio::co_spawn(loop, call(), [&](std::exception_ptr error) { thrown = error; });
  // Blocks this thread until the loop has no work left; outcome and thrown are read only after
  // that.
  loop.run();
  // Tested first, since a throw also leaves outcome empty and would otherwise pass for a tool that
  // stopped without an answer.
  if (thrown) std::rethrow_exception(thrown);
  if (!outcome) return Error{"the tool stopped before it answered"};
  if (!*outcome) return std::move(*outcome).error();
  // The answer quotes the node's names, titles and contents: on a terminal they are made harmless.
  write_node_content(context.io.out, context.io.out_is_terminal, **outcome);
  context.io.out << '\n';
  return Unit{};
}

asio::awaitable<Status<>> run(const cli::commands::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::knowledge_server(context.endpoint);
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

// Copies the arguments into the common ReportCommand and moves that into report(), so the work no
// longer depends on args.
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

// Ls takes the same route as Post, Update and Attach, so a change to report() reaches all four.
asio::awaitable<Status<>> run(const cli::report::Ls& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await report(std::move(command), context);
}

}  // namespace korvel::commands
