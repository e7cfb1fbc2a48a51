// `korvel tool`: the tools of `korvel mcp` listed, or one of them called with JSON arguments and
// its answer printed.

#include <ostream>

#include "client/commands/gen/handlers_agent_facing.h"
#include "client/commands/tool_runs.h"
#include "client/mcp/server/korvel_catalogue.h"
#include "client/tool_framework/tool_connection.h"
#include "client/tool_framework/tool_list_text.h"
#include "core/result/result_try.h"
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
  for (const std::string& line : tool_framework::tool_list_lines(catalogue)) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  context.io.out << lines << '\n'
                 << "\n* required. Run one with: korvel tool call <name> '<json arguments>'\n";
  return Unit{};
}

namespace {

// The arguments of `korvel tool call`, which must be a JSON object.
Result<json::Value> tool_call_arguments(const std::string& text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return Error{"the arguments must be a JSON object", parsed.error().to_string()};
  if (parsed->kind() != json::Kind::Object) {
    return Error{"the arguments must be a JSON object, e.g. '{\"query\": \"backups\"}'"};
  }
  return std::move(*parsed);
}

}  // namespace

// The arguments are judged before the node is looked for, so a malformed call needs no token.
asio::awaitable<Status<>> run(const cli::tool::Call& args, LocalContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(const auto arguments, tool_call_arguments(args.args));
  if (!context.settings_endpoint) co_return Error{"no node to run the tool on"};
  KORVEL_CO_ASSIGN_OR_RETURN(auto endpoint, context.settings_endpoint());
  const Result<std::string> answer = co_await tool_framework::call_on_one_connection(
      &mcp::dispatch_agent_cli_tool_call, args.name, arguments, endpoint, context.io.scope);
  co_return print_tool_answer(answer, context.io);
}

}  // namespace korvel::commands
