// The commands over `korvel mcp`'s tools: the server itself, `korvel tool ls|call`, and the
// groups that turn their command line into one tool call (notes, settings, agent-cli, time). A
// person at a shell runs the same code, with the same checks and texts, as an agent.

#include <istream>
#include <iterator>
#include <ostream>

#include "client/cli/gen/handlers_agent_facing.h"
#include "client/cli/gen/handlers_work_groups.h"
#include "client/commands/stream_text.h"
#include "client/commands/tool_call_builders.h"
#include "client/mcp/tools/korvel_catalogue.h"
#include "client/tools/tool_list_text.h"
#include "core/files/text_file.h"
#include "core/utf8.h"
#include "protocol/json/value.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// Standard input read to its end; not UTF-8, or more than a note could sensibly hold, is an
// error.
Result<std::string> read_input(std::istream& in) {
  return read_utf8_input(in, kMaxToolInputBytes);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto text = files::read_utf8_file(path, kMaxToolInputBytes);
  if (!text) return std::move(text).error();
  if (!*text) return Error{"the file does not exist"};
  return std::move(**text);
}

TextSources sources(EndpointContext& context) {
  return TextSources{[&context] { return read_input(context.io.in); }, &read_file};
}

asio::awaitable<Status<>> run_tool(const Result<ToolCallRequest>& request,
                                   EndpointContext& context) {
  if (!request) co_return request.error();
  auto text = co_await mcp::dispatch_agent_cli_tool_call(request->name, request->arguments,
                                                         context.endpoint);
  if (!text) co_return std::move(text).error();
  // The answer quotes the node's names, titles and contents: on a terminal they are made harmless.
  write_node_content(context.io.out, context.io.out_is_terminal, *text);
  context.io.out << '\n';
  co_return Unit{};
}

// `korvel time`: each subcommand runs one time tool and prints its answer.
template <class Args>
asio::awaitable<Status<>> run_time_command(const Args& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = time_command_tool_call(args);
  co_return co_await run_tool(request, context);
}

}  // namespace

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

asio::awaitable<Status<>> run(const cli::notes::Vaults& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Ls& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Search& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Read& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Write& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Mv& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::notes::Rm& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = notes_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}

asio::awaitable<Status<>> run(const cli::settings::Ls& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::settings::Get& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::settings::Set& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::settings::Unset& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = settings_command_tool_call(args, sources(context));
  co_return co_await run_tool(request, context);
}

asio::awaitable<Status<>> run(const cli::agent_cli::Status& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = agent_cli_command_tool_call(args);
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::agent_cli::Update& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = agent_cli_command_tool_call(args);
  co_return co_await run_tool(request, context);
}
asio::awaitable<Status<>> run(const cli::agent_cli::AutoUpdate& args, EndpointContext& context) {
  const Result<ToolCallRequest> request = agent_cli_command_tool_call(args);
  co_return co_await run_tool(request, context);
}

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
