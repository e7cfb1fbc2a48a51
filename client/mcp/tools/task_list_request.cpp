#include "client/mcp/tools/task_list_request.h"

#include "client/tools/tool_request.h"
#include "protocol/tasks.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;
using connect::holds;

asio::awaitable<Result<std::vector<proto::Task>>> request_task_list(const Endpoint& endpoint) {
  const ClientMessage request{ClientMessage::ListTasks{}};
  const connect::Accepts is_list = holds<M::TaskList>;
  auto reply = co_await request_tool_reply(endpoint, request, is_list);
  if (!reply) co_return std::move(reply).error();
  co_return std::move(reply->get_if<M::TaskList>()->tasks);
}

}  // namespace korvel::mcp
