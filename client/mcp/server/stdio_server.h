#pragma once

// The loop every tool server runs over standard input and output: one JSON-RPC request per line,
// answered strictly in turn with one compact line. Nothing but those lines is ever written to
// the output; warnings go to the log.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::mcp {

enum class LogSeverity { warn, debug };

// Where the loop's events go: target, message and one named field.
using LogEvent = std::function<void(LogSeverity, std::string_view target, std::string_view message,
                                    std::string_view field, std::string_view value)>;

struct ToolServer {
  std::string_view name;  // "serverInfo.name"
  std::string_view log_target;
  std::string_view dropped_line;  // the warning for a line that does not parse
  // Whether notifications and unknown methods are logged at debug level.
  bool debug_events = false;
  std::function<json::Value()> list_tools;
  // A tool call never fails the server: its failure is the tool's result. It runs in the scope the
  // server made for it, which ends with the server's.
  std::function<boost::asio::awaitable<Result<std::string>>(
      const std::string& name, const json::Value& arguments, scope::CommandScope& call_scope)>
      call_tool;
};

// Serves until the input ends (success) or reading, writing or a line that is not UTF-8 stops it.
// Each tool call runs in a scope of its own inside `scope`: the call's end (its deadline) ends
// that call alone, answered with the end in words as the tool's failure, and the server goes on;
// a signal that ends `scope` during a call abandons the call, answers it with the scope's end as
// the tool's failure, and ends the server as its input's end would.
boost::asio::awaitable<Status<>> run_stdio_server(const ToolServer& server, int in_fd, int out_fd,
                                                  const LogEvent& log, scope::CommandScope& scope);

}  // namespace korvel::mcp
