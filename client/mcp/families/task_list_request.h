#pragma once

// The cluster's task list, which every tool on a task, reading or changing, starts from.

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"
#include "protocol/task_records.h"

namespace korvel::mcp {

boost::asio::awaitable<Result<std::vector<proto::Task>>> request_task_list(
    const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
