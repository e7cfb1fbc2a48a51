// The handlers of the task reading tools: the cluster's tasks, one task in full, and the recent
// runs of one task.

#include <fmt/format.h>

#include "client/mcp/gen/task_query_tools.h"
#include "client/mcp/tools/task_args.h"
#include "client/mcp/tools/task_list_request.h"
#include "client/mcp/tools/task_query.h"
#include "client/tools/tool_args.h"
#include "client/tools/tool_context.h"
#include "client/tools/tool_request.h"
#include "client/tools/tool_text.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"
#include "protocol/json/calendar.h"
#include "protocol/tasks.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;
using codec::to_json_value;
using connect::holds;

namespace {

std::optional<std::string> token_of(const ToolContext& context) {
  return context.endpoint.token;
}

}  // namespace

asio::awaitable<Result<std::string>> list_tasks_tool(ToolContext& context) {
  auto tasks = co_await request_task_list(context.endpoint);
  if (!tasks) co_return std::move(tasks).error();
  if (tasks->empty()) co_return std::string("No scheduled tasks in the cluster.");
  json::Array summaries;
  summaries.reserve(tasks->size());
  for (const proto::Task& task : *tasks) summaries.push_back(task_summary_json(task));
  co_return tool_text_from_json_list(std::move(summaries), token_of(context));
}

asio::awaitable<Result<std::string>> get_task_tool(ToolContext& context) {
  auto tasks = co_await request_task_list(context.endpoint);
  if (!tasks) co_return std::move(tasks).error();
  auto task = find_task_by_id_or_name(*tasks, context.arguments);
  if (!task) co_return std::move(task).error();
  co_return tool_text_from_json_value(to_json_value(*task), kToolStringLimit, token_of(context));
}

asio::awaitable<Result<std::string>> task_runs_tool(ToolContext& context) {
  auto id = task_id_arg(context.arguments);
  if (!id) co_return std::move(id).error();
  if (!*id) co_return Error{"task_id is required"};
  // An unreadable limit is not an error: it falls back to the default.
  std::size_t limit = 10;
  if (const json::Value* v = tool_argument(context.arguments, "limit");
      v != nullptr && v->kind() == json::Kind::U64) {
    limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(v->as_u64(), 1, 50));
  }
  auto tasks = co_await request_task_list(context.endpoint);
  if (!tasks) co_return std::move(tasks).error();
  const proto::Task* task = nullptr;
  for (const proto::Task& candidate : *tasks) {
    if (candidate.id == **id) task = &candidate;
  }
  if (task == nullptr) co_return Error{"no task with that id"};

  ClientMessage::ListTaskRuns fields{};
  fields.task_id = task->id;
  fields.node_id = task_node_text(*task);
  const ClientMessage request{std::move(fields)};
  const json::Uuid wanted = task->id;
  const connect::Accepts is_runs = [wanted](const ServerMessage& message) {
    const auto* runs = message.get_if<M::TaskRunList>();
    return runs != nullptr && runs->task_id == wanted;
  };
  auto reply = co_await request_tool_reply(context.endpoint, request, is_runs);
  if (!reply) co_return std::move(reply).error();
  auto& runs = reply->get_if<M::TaskRunList>()->runs;
  if (runs.empty()) co_return std::string("This task has not run yet.");
  const auto kept = take_recent_runs(std::move(runs), limit);
  co_return tool_text_from_json_value(to_json_value(kept), kToolStringLimit, token_of(context));
}

namespace task_query_tools {

asio::awaitable<Result<std::string>> run(const ListTasksArgs&, ToolContext& context) {
  co_return co_await list_tasks_tool(context);
}

asio::awaitable<Result<std::string>> run(const GetTaskArgs&, ToolContext& context) {
  co_return co_await get_task_tool(context);
}

asio::awaitable<Result<std::string>> run(const TaskRunsArgs&, ToolContext& context) {
  co_return co_await task_runs_tool(context);
}

}  // namespace task_query_tools

}  // namespace korvel::mcp
