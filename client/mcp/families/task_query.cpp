// The handlers of the task reading tools: the cluster's tasks, one task in full, and the recent
// runs of one task.

#include <fmt/format.h>

#include "client/mcp/families/task_args.h"
#include "client/mcp/families/task_list_request.h"
#include "client/mcp/gen/task_query_tools.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"
#include "protocol/json/calendar.h"
#include "protocol/tasks.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using codec::to_json_value;

namespace task_query_tools {

// Answers with a shortened entry for each task rather than its whole record. GetTaskArgs is the
// call that gives a task in full.
asio::awaitable<Result<std::string>> run(const ListTasksArgs&,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto tasks, co_await request_task_list(context.endpoint));
  // An empty cluster is answered with a plain sentence and counts as success, so a caller must not
  // expect this tool's text to be JSON in every case.
  if (tasks.empty()) co_return std::string("No scheduled tasks in the cluster.");
  json::Array summaries;
  summaries.reserve(tasks.size());
  for (const proto::Task& task : tasks) summaries.push_back(task_summary_json(task));
  co_return tool_framework::tool_text_from_json_list(std::move(summaries),
                                                     tool_framework::endpoint_token(context));
}

asio::awaitable<Result<std::string>> run(const GetTaskArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto tasks, co_await request_task_list(context.endpoint));
  // The id is judged after the list has arrived, so when the node can't be reached that failure is
  // reported even if task_id is malformed too. The runs tool below does it the other way round.
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, task_uuid_arg(args.task_id, "task_id"));
  // Both ways of naming a task go to one lookup, and a name left out is passed as empty text.
  KORVEL_CO_ASSIGN_OR_RETURN(auto task, find_task_by_id_or_name(tasks, id, args.name.value_or("")));
  co_return tool_framework::tool_text_from_json_value(to_json_value(task),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

asio::awaitable<Result<std::string>> run(const TaskRunsArgs& args,
                                         tool_framework::ToolContext& context) {
  // Here the id is required and is parsed before any request goes out, so a malformed one costs no
  // trip to the node.
  auto id = json::parse_uuid(args.task_id);
  if (!id) co_return Error{"task_id must be a UUID", id.error().message};
  KORVEL_CO_ASSIGN_OR_RETURN(auto tasks, co_await request_task_list(context.endpoint));
  // Points into `tasks`, which therefore has to stay alive and unchanged until the request's
  // fields are filled below.
  const proto::Task* task = nullptr;
  for (const proto::Task& candidate : tasks) {
    if (candidate.id == *id) task = &candidate;
  }
  if (task == nullptr) co_return Error{"no task with that id"};

  ClientMessage::ListTaskRuns fields{};
  fields.task_id = task->id;
  // The request names the task's node as well as its id, and the caller gives just the id. That is
  // why the list is fetched first.
  fields.node_id = task_node_text(*task);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context.endpoint, fields));
  auto& runs = reply.runs;
  if (runs.empty()) co_return std::string("This task has not run yet.");
  // The runs are moved into the cut, so `runs` must not be read after this line.
  const auto kept = take_recent_runs(std::move(runs), static_cast<std::size_t>(args.limit));
  co_return tool_framework::tool_text_from_json_value(to_json_value(kept),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

}  // namespace task_query_tools

}  // namespace korvel::mcp
