// The scheduled-task commands that do more than fill their request: each writes its log record,
// checks the identifiers it was given as text (a fault is the UUID parser's own description,
// without a label), and hands one request to the node. `create_task` fills the node's defaults
// and `update_task` turns its change flags into the three states of a patched field.

#include "app/commands/gen/tasks_commands.h"
#include "app/commands/node_request.h"
#include "app/log/app_log.h"
#include "core/result/result_try.h"
#include "protocol/json/uuid.h"
#include "protocol/tasks.h"

namespace korvel::app::handlers {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::commands::tasks";

using UuidList = std::vector<json::Uuid>;

Result<json::Uuid> task_uuid(std::string_view text) {
  return parse_labelled_uuid(text, "");
}

Result<std::optional<json::Uuid>> optional_uuid(const std::optional<std::string>& text) {
  if (!text) return std::optional<json::Uuid>{};
  KORVEL_ASSIGN_OR_RETURN(auto uuid, task_uuid(*text));
  return std::optional<json::Uuid>{uuid};
}

// Every element in order; the first that does not parse decides.
Result<std::optional<UuidList>> uuid_list(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::optional<UuidList>{};
  UuidList out;
  out.reserve(texts->size());
  for (const auto& text : *texts) {
    KORVEL_ASSIGN_OR_RETURN(auto uuid, task_uuid(text));
    out.push_back(uuid);
  }
  return std::optional<UuidList>{std::move(out)};
}

template <class T>
codec::Patch<T> patch(bool change, const std::optional<T>& value) {
  if (!change) return codec::Patch<T>::keep();
  if (!value) return codec::Patch<T>::clear();
  return codec::Patch<T>::set(*value);
}

void log_task(CommandContext& context, std::string_view command, std::string_view task_id) {
  context.log.log(LogLevel::info, kLogTarget, command, {{"task_id", std::string(task_id)}});
}

}  // namespace

Answer run(const desktop::CreateTaskArgs& args, WaitingCommand& context) {
  context.log.log(LogLevel::info, kLogTarget, "create_task",
                  {{"name", args.name.value_or("")}, {"working_dir", args.working_dir}});
  auto project_id = optional_uuid(args.project_id);
  if (!project_id) return Answer::error(project_id.error().message);
  auto failover = uuid_list(args.failover_nodes);
  if (!failover) return Answer::error(failover.error().message);
  proto::ClientMessage::CreateTask request{};
  request.name = args.name;
  request.executor = args.executor;
  request.working_dir = args.working_dir;
  request.schedule = args.schedule;
  request.project_id = *project_id;
  if (args.env) request.env = *args.env;
  request.timeout_seconds = args.timeout_seconds;
  request.max_retries = args.max_retries.value_or(0);
  request.retry_delay_seconds = args.retry_delay_seconds.value_or(0);
  request.notify_on_success = args.notify_on_success.value_or(false);
  request.notify_on_failure = args.notify_on_failure.value_or(false);
  request.run_as_user = args.run_as_user;
  request.failover_nodes = failover->value_or(UuidList{});
  request.node_id = args.node_id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::UpdateTaskArgs& args, WaitingCommand& context) {
  log_task(context, "update_task", args.task_id);
  auto task_id = task_uuid(args.task_id);
  if (!task_id) return Answer::error(task_id.error().message);
  auto project_id = optional_uuid(args.project_id);
  if (!project_id) return Answer::error(project_id.error().message);
  auto failover = uuid_list(args.failover_nodes);
  if (!failover) return Answer::error(failover.error().message);
  proto::ClientMessage::UpdateTask request{};
  request.task_id = *task_id;
  request.name = args.name;
  request.executor = args.executor;
  request.working_dir = args.working_dir;
  request.schedule = args.schedule;
  request.project_id = patch(args.change_project, *project_id);
  request.env = args.env;
  request.timeout_seconds = patch(args.change_timeout, args.timeout_seconds);
  request.max_retries = args.max_retries;
  request.retry_delay_seconds = args.retry_delay_seconds;
  request.notify_on_success = args.notify_on_success;
  request.notify_on_failure = args.notify_on_failure;
  request.pause = args.pause;
  request.run_as_user = patch(args.change_run_as, args.run_as_user);
  request.failover_nodes = std::move(*failover);
  request.node_id = args.node_id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace korvel::app::handlers
