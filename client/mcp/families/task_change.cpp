// The handlers of the task changing tools: create, change, delete, cancel, trigger, pause and
// resume a task. A tool on an existing task fetches the task list first, so it can name the task
// by id or name and send its node.

#include "client/mcp/families/task_args.h"
#include "client/mcp/families/task_list_request.h"
#include "client/mcp/gen/task_change_tools.h"
#include "client/tool_framework/tool_args.h"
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
using M = ServerMessage;
using codec::to_json_value;

namespace {

// Sends a change of `task` and answers with the tool's result word over the node's word about
// that task; the answers its request declares about other tasks are passed over.
asio::awaitable<Result<std::string>> change_task(const tool_framework::ToolContext& context,
                                                 const proto::Task& task,
                                                 const ClientMessage& request,
                                                 const node::Accepts& answered,
                                                 std::string_view word) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_node(context.endpoint, request, answered));
  json::Object result;
  if (const auto* updated = reply.get_if<M::TaskUpdated>()) {
    result.insert(std::string(word), task_summary_json(updated->task));
  } else {
    json::Object gone;
    gone.insert("id", json::Value(json::to_string(task.id)));
    gone.insert("name", to_json_value(task.name));
    result.insert(std::string(word), json::Value(std::move(gone)));
  }
  co_return tool_framework::tool_text_from_json_value(json::Value(std::move(result)),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

}  // namespace

// What a tool on one named task sends, the test of its answers its declaration makes, and the
// word its answer names the task under. The handlers the generator writes
// (gen/task_change_binders.inc) take it from the tools' bodies, so it is not local to this file.
struct TaskChange {
  ClientMessage request;
  node::Accepts answered;
  std::string_view word;
};

namespace {

template <class Request>
TaskChange change_of(Request fields, std::string_view word) {
  node::Accepts answered = node::declared_answers(fields);
  return TaskChange{ClientMessage{std::move(fields)}, std::move(answered), word};
}

// The step of every tool on an existing task: the task list, the task the "task" argument names,
// then the change the tool's body makes of it.
template <class Args>
asio::awaitable<Result<std::string>> on_named_task(const tool_framework::ToolContext& context,
                                                   const Args& args,
                                                   Result<TaskChange> (*body)(const Args&,
                                                                              const proto::Task&)) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto tasks, co_await request_task_list(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, tool_framework::judged(args.task));
  KORVEL_CO_ASSIGN_OR_RETURN(auto task, resolve_task_text(tasks, text));
  KORVEL_CO_ASSIGN_OR_RETURN(TaskChange change, body(args, task));
  co_return co_await change_task(context, task, change.request, change.answered, change.word);
}

template <class Request>
TaskChange by_task(const proto::Task& task, std::string_view word) {
  Request fields{};
  fields.task_id = task.id;
  fields.node_id = task_node_text(task);
  return change_of(std::move(fields), word);
}

Result<TaskChange> task_update(const task_change_tools::TaskUpdateArgs& args,
                               const proto::Task& task) {
  KORVEL_ASSIGN_OR_RETURN(auto fields, update_task_request(task, args));
  return change_of(std::move(fields), "updated");
}

Result<TaskChange> task_delete(const task_change_tools::TaskDeleteArgs&, const proto::Task& task) {
  return by_task<ClientMessage::DeleteTask>(task, "deleted");
}

Result<TaskChange> task_trigger(const task_change_tools::TaskTriggerArgs&,
                                const proto::Task& task) {
  return by_task<ClientMessage::TriggerTask>(task, "triggered");
}

Result<TaskChange> task_cancel(const task_change_tools::TaskCancelArgs&, const proto::Task& task) {
  return by_task<ClientMessage::CancelTask>(task, "cancelled");
}

Result<TaskChange> task_pause(const task_change_tools::TaskPauseArgs& args,
                              const proto::Task& task) {
  KORVEL_ASSIGN_OR_RETURN(auto until, pause_until(args, json::timestamp_now()));
  const proto::TaskPauseChange change{proto::TaskPauseChange::Pause{until}};
  return change_of(pause_update_request(task, change), "paused");
}

Result<TaskChange> task_resume(const task_change_tools::TaskResumeArgs&, const proto::Task& task) {
  const proto::TaskPauseChange change{proto::TaskPauseChange::Resume{}};
  return change_of(pause_update_request(task, change), "resumed");
}

}  // namespace

namespace task_change_tools {

asio::awaitable<Result<std::string>> run(const TaskCreateArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto fields, create_task_request(args));
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context.endpoint, fields));
  json::Object result;
  result.insert("created", task_summary_json(reply.task));
  co_return tool_framework::tool_text_from_json_value(json::Value(std::move(result)),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

}  // namespace task_change_tools

}  // namespace korvel::mcp

#include "client/mcp/gen/task_change_binders.inc"
