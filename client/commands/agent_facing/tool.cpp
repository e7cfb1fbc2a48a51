// `korvel tool`: the tools of `korvel mcp` listed, or one of them called with JSON arguments and
// its answer printed.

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

// The arguments are judged before the node is looked for, so a malformed call needs no token.
asio::awaitable<Status<>> run(const cli::tool::Call& args, LocalContext& context) {
  const Result<ToolCallRequest> request = tool_call_request(args);
  if (!request) co_return request.error();
  if (!context.settings_endpoint) co_return Error{"no node to run the tool on"};
  auto endpoint = context.settings_endpoint();
  if (!endpoint) co_return std::move(endpoint).error();
  auto outcome = co_await mcp::call_on_one_connection(&mcp::dispatch_agent_cli_tool_call,
                                                      request->name, request->arguments, *endpoint);
  if (!outcome) co_return std::move(outcome).error();
  // The answer quotes the node's names, titles and contents: on a terminal they are made harmless.
  write_node_content(context.io.out, context.io.out_is_terminal, *outcome);
  context.io.out << '\n';
  co_return Unit{};
}

}  // namespace korvel::commands
