#pragma once

// Running the agent tools from a command: the texts a note or a setting may take from standard
// input or a file, one tool's answer printed, or a whole tool server on standard input and output.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/commands/context.h"
#include "client/mcp/server/stdio_server.h"
#include "core/result/result.h"

namespace korvel::commands {

// The most a note or a setting read from a file or standard input may hold.
inline constexpr std::size_t kMaxToolInputBytes = std::size_t{64} << 20;

// The text given on the command line; else that of `file`, else standard input read to its end,
// each at most kMaxToolInputBytes of UTF-8. `what` names the text where standard input fails.
Result<std::string> command_text(const std::optional<std::string>& given,
                                 const std::optional<std::filesystem::path>& file,
                                 std::string_view what, EndpointContext& context);

// The text without the line ends at its end.
std::string without_line_ends_at_end(std::string text);

// Prints a tool's answer; a tool that failed is the command's error.
Status<> print_tool_answer(const Result<std::string>& answer, CommandIo& io);

// Serves `server` on standard input and output until the client goes away, its events on the
// run's log. The server is held by the coroutine itself: callers pass a temporary.
boost::asio::awaitable<Status<>> serve_tools(mcp::ToolServer server, EndpointContext& context);

}  // namespace korvel::commands
