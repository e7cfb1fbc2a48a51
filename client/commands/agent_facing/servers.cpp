// The tool servers an agent or a person starts on standard input and output: `korvel mcp`, the
// knowledge and agent-CLI tools of the user's own node, and `korvel agent mcp`, the context of
// the agent session that started it.

#include "client/commands/gen/handlers_agent_facing.h"
#include "client/commands/tool_runs.h"
#include "client/mcp/server/agent_context_server.h"
#include "client/mcp/server/korvel_server.h"

namespace korvel::commands {

namespace asio = boost::asio;

asio::awaitable<Status<>> run(const cli::agent::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::agent_context_server(context.endpoint);
  co_return co_await serve_tools(std::move(server), context);
}

asio::awaitable<Status<>> run(const cli::commands::Mcp&, EndpointContext& context) {
  mcp::ToolServer server = mcp::knowledge_server(context.endpoint);
  co_return co_await serve_tools(std::move(server), context);
}

}  // namespace korvel::commands
