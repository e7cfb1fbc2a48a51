// `korvel tool`: the tools of `korvel mcp` listed, or one of them called with JSON arguments and
// its answer printed.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <ostream>

#include "client/cli/gen/handlers_agent_facing.h"
#include "client/commands/stream_text.h"
#include "client/commands/tool_call_builders.h"
#include "client/mcp/tools/korvel_catalogue.h"
#include "client/tools/tool_connection.h"
#include "client/tools/tool_list_text.h"
#include "protocol/json/value.h"

namespace korvel::commands {

namespace asio = boost::asio;

Status<> run(const cli::tool::Ls& args, LocalContext& context) {
  const json::Value catalogue = mcp::tool_catalogue_with_agent_cli_tools();
  if (args.json) {
    context.io.out << json::to_pretty(catalogue) << '\n';
    return Unit{};
  }
  std::string lines;
  for (const std::string& line : mcp::tool_list_lines(catalogue)) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  context.io.out << lines << '\n'
                 << "\n* required. Run one with: korvel tool call <name> '<json arguments>'\n";
  return Unit{};
}

// The arguments are judged before the node is looked for, so a malformed call needs no token;
// the tool then runs to its end on a loop of its own.
Status<> run(const cli::tool::Call& args, LocalContext& context) {
  const Result<ToolCallRequest> request = tool_call_request(args);
  if (!request) return request.error();
  if (!context.settings_endpoint) return Error{"no node to run the tool on"};
  auto endpoint = context.settings_endpoint();
  if (!endpoint) return std::move(endpoint).error();
  asio::io_context loop;
  std::optional<Result<std::string>> outcome;
  std::exception_ptr thrown;
  auto call = [&]() -> asio::awaitable<void> {
    outcome = co_await mcp::call_on_one_connection(
        &mcp::dispatch_agent_cli_tool_call, request->name, request->arguments, *endpoint);
  };
  asio::co_spawn(loop, call(), [&](std::exception_ptr error) { thrown = error; });
  loop.run();
  if (thrown) std::rethrow_exception(thrown);
  if (!outcome) return Error{"the tool stopped before it answered"};
  if (!*outcome) return std::move(*outcome).error();
  // The answer quotes the node's names, titles and contents: on a terminal they are made harmless.
  write_node_content(context.io.out, context.io.out_is_terminal, **outcome);
  context.io.out << '\n';
  return Unit{};
}

}  // namespace korvel::commands
