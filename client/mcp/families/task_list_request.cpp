#include "client/mcp/families/task_list_request.h"

#include "client/node_requests/tasks.h"
#include "client/tool_framework/tool_request.h"
#include "core/result/result_try.h"
#include "protocol/tasks.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;

asio::awaitable<Result<std::vector<proto::Task>>> request_task_list(
    const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_tasks(endpoint));
  co_return std::move(reply.tasks);
}

}  // namespace korvel::mcp
