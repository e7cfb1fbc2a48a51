#pragma once

// The loop every tool server runs over standard input and output: one JSON-RPC request per line,
// answered strictly in turn with one compact line. Nothing but those lines is ever written to
// the output; warnings go to the log. A line that cannot be read (not JSON, cut short at the end
// of input, past a bound) is logged and answered with a JSON-RPC error, under the id its first
// members hold or null, naming why. A request there is no memory to hold whole or to answer is
// answered with an internal error (kNoMemoryText) once what it held is given back, and the server
// goes on. The input is read ahead of the line being answered, within a bound
// (input_read_ahead.h), so that its end is seen while a call waits.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/files/handle.h"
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

// How long the calls still under way, and those read before the end of input, are given once the
// input has ended. A client ends a server on standard input by closing it, waits for the server
// to end, and sends SIGTERM if it has not within a few seconds (2 s is a common wait): the calls
// that answer in that time (a node's answer takes milliseconds) are answered as ever, and the
// server has ended by itself, as SIGTERM would end it, about when the client would end it.
inline constexpr std::chrono::milliseconds kEndOfInputGrace{2000};

// Serves until the input ends (success) or reading, writing or a line that is not UTF-8 stops it.
// Each tool call runs in a scope of its own inside `scope`: the call's end (its deadline) ends
// that call alone, answered with the end in words as the tool's failure, and the server goes on;
// a signal that ends `scope` during a call abandons the call, answers it with the scope's end as
// the tool's failure, and ends the server as its input's end would. Once the input has ended,
// the requests read before its end are answered in turn; the calls among them still under way
// kEndOfInputGrace after the end are ended as a signal ends them, answered in the same words
// ("the command is ending"), and so are those after them, and the server ends with success.
boost::asio::awaitable<Status<>> run_stdio_server(const ToolServer& server, files::NativeHandle in,
                                                  files::NativeHandle out, const LogEvent& log,
                                                  scope::CommandScope& scope);

}  // namespace korvel::mcp
