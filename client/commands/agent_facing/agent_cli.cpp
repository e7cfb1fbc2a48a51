// `korvel agent-cli`: each subcommand is one call of an agent-CLI tool of `korvel mcp`, with the
// same checks and texts an agent gets.

#include "client/cli/gen/handlers_agent_facing.h"
#include "client/commands/tool_runs.h"

namespace korvel::commands {

namespace asio = boost::asio;

asio::awaitable<Status<>> run(const cli::agent_cli::Status& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = agent_cli_command_tool_call(args);
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::agent_cli::Update& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = agent_cli_command_tool_call(args);
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::agent_cli::AutoUpdate& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = agent_cli_command_tool_call(args);
  co_return co_await run_tool_call(request, context);
}

}  // namespace korvel::commands
