// `korvel time`: each subcommand runs one time tool of `korvel mcp` and prints its answer.

#include "client/cli/gen/handlers_work_groups.h"
#include "client/commands/tool_runs.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// The type of `args` decides which time_command_tool_call builds the request, so a new subcommand
// needs a conversion for its type and a run() below that forwards here. Both parameters are
// references held across suspension, so the caller keeps the objects alive until the awaitable has
// finished.
template <class Args>
asio::awaitable<Status<>> run_time_command(const Args& args, EndpointContext& context) {
  // A conversion that fails is not returned from here: the Result is handed on whole, so
  // run_tool_call gets the error as well as the good request. Being a named local, it lives in
  // this coroutine's frame until the awaited call is done.
  const Result<ToolCallRequest> request = time_command_tool_call(args);
  co_return co_await run_tool_call(request, context);
}

}  // namespace

asio::awaitable<Status<>> run(const cli::time::Status& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::Start& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::Stop& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::Ls& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::Add& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::Edit& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::Rm& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::ProjectAdd& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::ProjectEdit& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}
asio::awaitable<Status<>> run(const cli::time::ProjectRm& args, EndpointContext& context) {
  co_return co_await run_time_command(args, context);
}

}  // namespace korvel::commands
