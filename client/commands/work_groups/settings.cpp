// `korvel settings`: each subcommand is one call of a settings tool of `korvel mcp`, with the
// same checks and texts an agent gets.

#include "client/cli/gen/handlers_work_groups.h"
#include "client/commands/tool_runs.h"

namespace korvel::commands {

namespace asio = boost::asio;

asio::awaitable<Status<>> run(const cli::settings::Ls& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::settings::Get& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::settings::Set& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::settings::Unset& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}

}  // namespace korvel::commands
