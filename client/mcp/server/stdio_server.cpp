#include "client/mcp/server/stdio_server.h"

#include <fmt/format.h>

#include "client/mcp/server/jsonrpc.h"
#include "client/mcp/server/stdio_lines.h"
#include "client/scope/command_scope.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"

namespace korvel::mcp {

namespace asio = boost::asio;

asio::awaitable<Status<>> run_stdio_server(const ToolServer& server, int in_fd, int out_fd,
                                           const LogEvent& log, scope::CommandScope& scope) {
  LineReader lines(in_fd);
  for (;;) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto next, lines.next());
    if (!next) co_return Unit{};
    LineReader::Line& line = *next;
    if (line.too_long) {
      log(LogSeverity::warn, server.log_target, server.dropped_line, "error",
          fmt::format("line longer than {} bytes", kMaxLineBytes));
      continue;
    }
    if (!is_valid_utf8(line.text)) {
      co_return Error{"reading standard input", "stream did not contain valid UTF-8"};
    }
    const std::string_view text = tool_framework::trim_white_space(line.text);
    if (text.empty()) continue;

    auto parsed = json::parse_value(text);
    if (!parsed) {
      log(LogSeverity::warn, server.log_target, server.dropped_line, "error",
          parsed.error().to_string());
      continue;
    }
    Request request = read_request(std::move(*parsed));
    if (!request.id) {
      if (server.debug_events) {
        log(LogSeverity::debug, server.log_target, "mcp: notification", "method", request.method);
      }
      continue;
    }

    const std::string id = id_text(*request.id, text);
    std::string answer;
    if (request.method == "initialize") {
      answer = result_line(id, initialize_result(request.params, server.name));
    } else if (request.method == "tools/list") {
      json::Object listing;
      listing.insert("tools", server.list_tools());
      answer = result_line(id, json::Value(std::move(listing)));
    } else if (request.method == "tools/call") {
      const std::string name = call_name(request.params);
      const json::Value arguments = call_arguments(request.params);
      // A signal ends the scope wherever the call waits, and the call with it: its answer is the
      // end, in words, before the server ends.
      const auto abandon = scope.on_end([&scope, &id, out_fd] {
        const auto& why = scope.end_reason();
        if (!why || why->kind != scope::ScopeEnd::Kind::signal) return;
        (void)write_all(out_fd, result_line(id, tool_call_result(scope.ended_error())));
      });
      const Result<std::string> outcome = co_await server.call_tool(name, arguments);
      answer = result_line(id, tool_call_result(outcome));
    } else if (request.method == "ping") {
      answer = result_line(id, json::Value(json::Object{}));
    } else {
      if (server.debug_events) {
        log(LogSeverity::debug, server.log_target, "mcp: unknown method", "method", request.method);
      }
      answer = error_line(id, kMethodNotFound, "method not found: " + request.method);
    }
    KORVEL_CO_TRY(write_all(out_fd, answer));
  }
}

}  // namespace korvel::mcp
