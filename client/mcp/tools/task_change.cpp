// The handlers of the task changing tools: create, change, delete, cancel, trigger, pause and
// resume a task. A tool on an existing task fetches the task list first, so it can name the task
// by id or name and send its node.

#include "client/mcp/gen/task_change_tools.h"
#include "client/mcp/tools/task_args.h"
#include "client/mcp/tools/task_list_request.h"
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

namespace {

std::optional<std::string> token_of(const ToolContext& context) {
  return context.endpoint.token;
}

// Sends a change of `task` and answers with the tool's result word over the node's word about
// that task; other tasks' messages are passed over.
asio::awaitable<Result<std::string>> change_task(const ToolContext& context,
                                                 const proto::Task& task,
                                                 const ClientMessage& request,
                                                 std::string_view word) {
  const json::Uuid id = task.id;
  const connect::Accepts about_task = [id](const ServerMessage& message) {
    if (const auto* updated = message.get_if<M::TaskUpdated>()) return updated->task.id == id;
    if (const auto* deleted = message.get_if<M::TaskDeleted>()) return deleted->task_id == id;
    return false;
  };
  auto reply = co_await ask_node(context.endpoint, request, about_task);
  if (!reply) co_return std::move(reply).error();
  json::Object result;
  if (const auto* updated = reply->get_if<M::TaskUpdated>()) {
    result.insert(std::string(word), task_summary_json(updated->task));
  } else {
    json::Object gone;
    gone.insert("id", json::Value(json::to_string(task.id)));
    gone.insert("name", to_json_value(task.name));
    result.insert(std::string(word), json::Value(std::move(gone)));
  }
  co_return tool_text_from_json_value(json::Value(std::move(result)), kToolStringLimit,
                                      token_of(context));
}

// The task list, the task the "task" argument names, then `build` of the request to send.
template <class Build>
asio::awaitable<Result<std::string>> on_named_task(const ToolContext& context,
                                                   const Checked<std::string>& named,
                                                   std::string_view word, Build build) {
  auto tasks = co_await request_task_list(context.endpoint);
  if (!tasks) co_return std::move(tasks).error();
  auto text = judged(named);
  if (!text) co_return std::move(text).error();
  auto task = resolve_task_text(*tasks, *text);
  if (!task) co_return std::move(task).error();
  Result<ClientMessage> request = build(*task);
  if (!request) co_return std::move(request).error();
  co_return co_await change_task(context, *task, *request, word);
}

}  // namespace

namespace task_change_tools {

asio::awaitable<Result<std::string>> run(const TaskCreateArgs& args, ToolContext& context) {
  auto fields = create_task_request(args);
  if (!fields) co_return std::move(fields).error();
  const ClientMessage request{std::move(*fields)};
  auto reply = co_await ask<M::TaskCreated>(context.endpoint, request);
  if (!reply) co_return std::move(reply).error();
  json::Object result;
  result.insert("created", task_summary_json(reply->task));
  co_return tool_text_from_json_value(json::Value(std::move(result)), kToolStringLimit,
                                      token_of(context));
}

asio::awaitable<Result<std::string>> run(const TaskUpdateArgs& args, ToolContext& context) {
  co_return co_await on_named_task(context, args.task, "updated",
                                   [&](const proto::Task& task) -> Result<ClientMessage> {
                                     auto fields = update_task_request(task, args);
                                     if (!fields) return std::move(fields).error();
                                     return ClientMessage{std::move(*fields)};
                                   });
}

namespace {

template <class Request>
Result<ClientMessage> by_task(const proto::Task& task) {
  Request fields{};
  fields.task_id = task.id;
  fields.node_id = task_node_text(task);
  return ClientMessage{std::move(fields)};
}

}  // namespace

asio::awaitable<Result<std::string>> run(const TaskDeleteArgs& args, ToolContext& context) {
  co_return co_await on_named_task(context, args.task, "deleted",
                                   &by_task<ClientMessage::DeleteTask>);
}

asio::awaitable<Result<std::string>> run(const TaskTriggerArgs& args, ToolContext& context) {
  co_return co_await on_named_task(context, args.task, "triggered",
                                   &by_task<ClientMessage::TriggerTask>);
}

asio::awaitable<Result<std::string>> run(const TaskCancelArgs& args, ToolContext& context) {
  co_return co_await on_named_task(context, args.task, "cancelled",
                                   &by_task<ClientMessage::CancelTask>);
}

asio::awaitable<Result<std::string>> run(const TaskPauseArgs& args, ToolContext& context) {
  co_return co_await on_named_task(
      context, args.task, "paused", [&](const proto::Task& task) -> Result<ClientMessage> {
        auto until = pause_until(args, json::timestamp_now());
        if (!until) return std::move(until).error();
        const proto::TaskPauseChange change{proto::TaskPauseChange::Pause{*until}};
        return ClientMessage{pause_update_request(task, change)};
      });
}

asio::awaitable<Result<std::string>> run(const TaskResumeArgs& args, ToolContext& context) {
  co_return co_await on_named_task(
      context, args.task, "resumed", [](const proto::Task& task) -> Result<ClientMessage> {
        const proto::TaskPauseChange change{proto::TaskPauseChange::Resume{}};
        return ClientMessage{pause_update_request(task, change)};
      });
}

}  // namespace task_change_tools

}  // namespace korvel::mcp
