#pragma once

// Running the agent tools from a command: one tool call whose answer is printed, with the texts
// a note or a setting may take from standard input or a file, or a whole tool server on standard
// input and output.

#include <boost/asio/awaitable.hpp>

#include "client/commands/context.h"
#include "client/commands/tool_call_builders.h"
#include "client/mcp/server/stdio_server.h"
#include "core/result.h"

namespace korvel::commands {

// Standard input read to its end and the files a command names, each at most
// kMaxToolInputBytes of UTF-8.
TextSources text_sources(EndpointContext& context);

// Runs the tool of `request` on the command's node and prints its answer; a request that could
// not be built is the command's error.
boost::asio::awaitable<Status<>> run_tool_call(const Result<ToolCallRequest>& request,
                                               EndpointContext& context);

// Serves `server` on standard input and output until the client goes away, its events on the
// run's log. The server is held by the coroutine itself: callers pass a temporary.
boost::asio::awaitable<Status<>> serve_tools(mcp::ToolServer server, EndpointContext& context);

}  // namespace korvel::commands
