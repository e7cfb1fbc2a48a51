// `korvel notes`: each subcommand is one call of a notes tool of `korvel mcp`, with the same
// checks and texts an agent gets.

#include "client/cli/gen/handlers_work_groups.h"
#include "client/commands/tool_runs.h"

namespace korvel::commands {

namespace asio = boost::asio;

// The argument type picks the overload of `notes_command_tool_call`, which is where the
// subcommands differ. Its result may be an error; it is not tested here but handed on whole, so
// `run_tool_call` deals with both outcomes.
asio::awaitable<Status<>> run(const cli::notes::Vaults& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Ls& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Search& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
// `args` and `context` are references, and an awaitable does not start until it is awaited. The
// caller has to keep both alive until this one has finished.
asio::awaitable<Status<>> run(const cli::notes::Read& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
// The call is built completely before the first suspension, and `request` stays in the coroutine
// frame while the tool runs.
asio::awaitable<Status<>> run(const cli::notes::Write& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Mv& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Rm& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, text_sources(context));
  co_return co_await run_tool_call(request, context);
}

}  // namespace korvel::commands
