#include "client/commands/tool_runs.h"

#include <istream>
#include <ostream>

#include "client/commands/stream_text.h"
#include "client/scope/command_scope.h"
#include "core/files/path_text.h"
#include "core/files/standard_descriptors.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// Standard input read to its end; not UTF-8, or more than a note could sensibly hold, is an
// error.
Result<std::string> read_input(std::istream& in) {
  KORVEL_ASSIGN_OR_RETURN(auto text, read_utf8_input(in, kMaxToolInputBytes));
  return std::move(text).text();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  KORVEL_ASSIGN_OR_RETURN(auto text, files::read_named_utf8_file(path, kMaxToolInputBytes));
  if (!text) return Error{"the file does not exist"};
  return std::move(*text);
}

mcp::LogEvent server_log_events(const LogEvents& log) {
  return [&log](mcp::LogSeverity severity, std::string_view target, std::string_view message,
                std::string_view field, std::string_view value) {
    const LogLevel level = severity == mcp::LogSeverity::warn ? LogLevel::warn : LogLevel::debug;
    log(level, target, message, {{field, std::string(value)}});
  };
}

}  // namespace

Result<std::string> command_text(const std::optional<std::string>& given,
                                 const std::optional<std::filesystem::path>& file,
                                 std::string_view what, EndpointContext& context) {
  if (given) return *given;
  if (file) {
    auto read = read_file(*file);
    if (!read) return with_context("could not read " + files::path_utf8(*file), read.error());
    return std::move(*read);
  }
  auto read = read_input(context.io.in);
  if (!read) {
    return with_context("could not read the " + std::string(what) + " from standard input",
                        read.error());
  }
  return std::move(*read);
}

std::string without_line_ends_at_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Status<> print_tool_answer(const Result<std::string>& answer, CommandIo& io) {
  if (!answer) return answer.error();
  // The answer quotes the node's names, titles and contents: on a terminal they are made harmless.
  write_node_content(io.out, io.out_is_terminal, *answer);
  io.out << '\n';
  return Unit{};
}

asio::awaitable<Status<>> serve_tools(mcp::ToolServer server, EndpointContext& context) {
  const mcp::LogEvent log = server_log_events(context.log);
  context.io.scope.end_signals_as_end_of_input();
  co_return co_await mcp::run_stdio_server(server, files::standard_input(),
                                           files::standard_output(), log, context.io.scope);
}

}  // namespace korvel::commands
