// `korvel task`: one request a command over the node connection, then the node's word about that
// task or that move. Every check of the arguments comes before anything is sent.

#include <fmt/format.h>

#include <ostream>

#include "client/cli/shared_args.h"
#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_tasks.h"
#include "client/commands/session_text.h"
#include "client/commands/task_text.h"
#include "client/node_requests/tasks.h"
#include "client/tasks/schedule.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "node/request.h"
#include "protocol/json/calendar.h"
#include "protocol/tasks.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

std::optional<std::string> node_text(const std::optional<json::Uuid>& node) {
  if (!node) return std::nullopt;
  return json::to_string(*node);
}

// The node's "task_updated" for this task; the same kind about another task is passed over.
node::Accepts updated_task(const json::Uuid& id) {
  return [id](const ServerMessage& message) {
    const auto* updated = message.get_if<M::TaskUpdated>();
    return updated != nullptr && updated->task.id == id;
  };
}

std::optional<proto::AgentProvider> provider_of(const std::optional<cli::TaskAgentKind>& kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case cli::TaskAgentKind::Codex:
      return proto::AgentProvider::Codex;
    case cli::TaskAgentKind::Opencode:
      return proto::AgentProvider::OpenCode;
    case cli::TaskAgentKind::Claude:
      break;
  }
  return proto::AgentProvider::Claude;
}

std::optional<std::string> non_blank_text(const std::optional<std::string>& text) {
  if (!text || text->find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
  return text;
}

// The agent executor the flags describe; none without --prompt.
Result<std::optional<proto::TaskExecutor>> agent_task_spec_from_flags(
    const cli::AgentTaskArgs& flags) {
  using Executor = std::optional<proto::TaskExecutor>;
  if (!flags.prompt) {
    if (flags.agent || flags.model || flags.effort || flags.continue_agent) {
      return Error{"--agent, --model, --effort and --continue-agent need --prompt"};
    }
    return Executor();
  }
  proto::AgentTaskSpec agent_task{};
  agent_task.provider = *provider_of(flags.agent ? flags.agent : cli::TaskAgentKind::Claude);
  agent_task.model = non_blank_text(flags.model);
  agent_task.effort = non_blank_text(flags.effort);
  agent_task.prompt = *flags.prompt;
  agent_task.continue_agent = flags.continue_agent;
  return Executor(proto::TaskExecutor{std::move(agent_task)});
}

Result<std::optional<proto::TaskExecutor>> task_executor(const cli::AgentTaskArgs& flags,
                                                         const std::optional<std::string>& cmd) {
  KORVEL_ASSIGN_OR_RETURN(auto agent, agent_task_spec_from_flags(flags));
  if (agent) return agent;
  if (cmd)
    return std::optional<proto::TaskExecutor>(
        proto::TaskExecutor{proto::TaskExecutor::Shell{*cmd}});
  return std::optional<proto::TaskExecutor>();
}

// The agent flags of `new` and `update`.
template <class Command>
cli::AgentTaskArgs agent_flags(const Command& args) {
  cli::AgentTaskArgs flags{};
  flags.prompt = args.prompt;
  flags.agent = args.agent;
  flags.model = args.model;
  flags.effort = args.effort;
  flags.continue_agent = args.continue_agent;
  return flags;
}

template <class Request>
asio::awaitable<Result<proto::Task>> act_on_task(ConnectedContext& context, const json::Uuid& id,
                                                 const std::optional<json::Uuid>& node) {
  Request fields{};
  fields.task_id = id;
  fields.node_id = node_text(node);
  const ClientMessage request{std::move(fields)};
  const node::Accepts accepts = updated_task(id);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_node(context, request, accepts));
  co_return std::move(reply.template get_if<M::TaskUpdated>()->task);
}

asio::awaitable<Result<proto::Task>> set_task_pause(ConnectedContext& context, const json::Uuid& id,
                                                    const std::optional<json::Uuid>& node,
                                                    proto::TaskPauseChange change) {
  ClientMessage::UpdateTask fields{};
  fields.task_id = id;
  fields.node_id = node_text(node);
  fields.pause = std::move(change);
  const ClientMessage request{std::move(fields)};
  const node::Accepts accepts = updated_task(id);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_node(context, request, accepts));
  co_return std::move(reply.template get_if<M::TaskUpdated>()->task);
}

}  // namespace

asio::awaitable<Status<>> run(const cli::task::Ls& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_tasks(context));
  auto tasks = std::move(reply.tasks);
  if (args.node) {
    std::erase_if(tasks, [&](const proto::Task& task) { return task.node_id != args.node; });
  }
  if (tasks.empty()) {
    context.io.out << (args.node
                           ? fmt::format("No tasks on node {}.\n", json::to_string(*args.node))
                           : std::string("No tasks.\n"));
    co_return Unit{};
  }
  context.io.out << task_table(tasks, json::timestamp_now());
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::New& args, ConnectedContext& context) {
  ClientMessage::CreateTask fields{};
  KORVEL_CO_ASSIGN_OR_RETURN(fields.working_dir, absolutize_path_arg(args.dir));
  KORVEL_CO_ASSIGN_OR_RETURN(auto schedule, tasks::parse_task_schedule(args.schedule));
  fields.schedule = std::move(schedule);
  KORVEL_CO_ASSIGN_OR_RETURN(auto executor, task_executor(agent_flags(args), args.cmd));
  if (!executor) co_return Error{"give --cmd or --prompt"};
  fields.executor = std::move(*executor);
  fields.run_as_user = non_blank_text(args.user);
  fields.name = args.name;
  fields.failover_nodes = args.failover_node;
  fields.project_id = args.project;
  fields.node_id = node_text(args.node);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, fields));
  const proto::Task& task = reply.task;
  context.io.out << "Task created: " << json::to_string(task.id) << '\n';
  if (task.name) context.io.out << "  Name: " << one_line_text(*task.name) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Get& args, ConnectedContext& context) {
  ClientMessage::GetTask fields{};
  fields.task_id = args.task_id;
  fields.node_id = node_text(args.node);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, fields));
  const proto::Task* task = proto::ReplyOf<ClientMessage::GetTask>::element(fields, reply);
  if (task == nullptr)
    co_return Error{fmt::format("task {} not found", json::to_string(args.task_id))};
  context.io.out << task_detail(*task);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Update& args, ConnectedContext& context) {
  ClientMessage::UpdateTask fields{};
  fields.task_id = args.task_id;
  if (args.dir) {
    KORVEL_CO_ASSIGN_OR_RETURN(fields.working_dir, absolutize_path_arg(*args.dir));
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto executor, task_executor(agent_flags(args), args.cmd));
  fields.executor = std::move(executor);
  if (args.schedule) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto schedule, tasks::parse_task_schedule(*args.schedule));
    fields.schedule = std::move(schedule);
  }
  if (args.user) {
    // An empty account clears the task's own, so it follows the project and node default.
    fields.run_as_user = non_blank_text(args.user) ? codec::Patch<std::string>::set(*args.user)
                                                   : codec::Patch<std::string>::clear();
  }
  if (args.no_failover) {
    fields.failover_nodes = std::vector<json::Uuid>{};
  } else if (!args.failover_node.empty()) {
    fields.failover_nodes = args.failover_node;
  }
  fields.name = args.name;
  fields.node_id = node_text(args.node);
  const ClientMessage request{std::move(fields)};
  const node::Accepts accepts = updated_task(args.task_id);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_node(context, request, accepts));
  context.io.out << "Task " << json::to_string(reply.get_if<M::TaskUpdated>()->task.id)
                 << " updated.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Rm& args, ConnectedContext& context) {
  ClientMessage::DeleteTask fields{};
  fields.task_id = args.task_id;
  fields.node_id = node_text(args.node);
  KORVEL_CO_ASSIGN_OR_RETURN(auto deleted, co_await ask(context, fields));
  context.io.out << "Task " << json::to_string(deleted.task_id) << " deleted.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Cancel& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto task, co_await act_on_task<ClientMessage::CancelTask>(context, args.task_id, args.node));
  context.io.out << "Task " << json::to_string(task.id) << " cancelled.\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Trigger& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto task, co_await act_on_task<ClientMessage::TriggerTask>(
                                            context, args.task_id, args.node));
  context.io.out << fmt::format("Task {} triggered (status: {}).\n", json::to_string(task.id),
                                task_status_word(task.status));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Pause& args, ConnectedContext& context) {
  std::optional<json::Timestamp> until;
  if (args.pause_for) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto seconds, parse_pause_duration(*args.pause_for));
    const json::Timestamp now = json::timestamp_now();
    // The end must stay within the dates the node's clock can hold.
    constexpr std::int64_t kLatestEndSeconds = 8'210'298'412'799LL;
    if (now.seconds > kLatestEndSeconds - static_cast<std::int64_t>(seconds)) {
      co_return Error{
          fmt::format("--for '{}' ends beyond the latest date a task can hold", *args.pause_for)};
    }
    until = json::Timestamp{now.seconds + static_cast<std::int64_t>(seconds), now.nanos};
  } else if (args.until) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto instant, json::parse_timestamp(*args.until));
    until = instant;
  }
  const proto::TaskPauseChange change{proto::TaskPauseChange::Pause{until}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto task,
                             co_await set_task_pause(context, args.task_id, args.node, change));
  if (until) {
    context.io.out << fmt::format("Task {} paused until {}.\n", json::to_string(task.id),
                                  format_datetime_utc_seconds(*until));
  } else {
    context.io.out << fmt::format("Task {} paused until resumed.\n", json::to_string(task.id));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Resume& args, ConnectedContext& context) {
  const proto::TaskPauseChange change{proto::TaskPauseChange::Resume{}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto task,
                             co_await set_task_pause(context, args.task_id, args.node, change));
  context.io.out << fmt::format("Task {} resumed.\n", json::to_string(task.id));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::Move& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(const std::string working_dir, absolutize_path_arg(args.working_dir));
  json::Uuid operation{};
  if (args.operation_id) {
    operation = *args.operation_id;
  } else {
    operation = json::Uuid{crypto::random_uuid_bytes()};
    // Shown before anything is sent, so the move can be retried or aborted by this id.
    context.io.out << "Move operation ID: " << json::to_string(operation) << '\n';
    context.io.out.flush();
  }
  ClientMessage::MoveTask fields{};
  fields.operation_id = operation;
  fields.task_id = args.task_id;
  fields.source_node_id = json::to_string(args.from_node);
  fields.target_node_id = json::to_string(args.to_node);
  fields.destination_project_id = args.project;
  fields.destination_working_dir = working_dir;
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, fields));
  if (const auto* failed = reply.get_if<M::TaskMoveFailed>()) {
    const MoveRetry retry{args.task_id, args.from_node, args.to_node,
                          working_dir,  args.project,   operation};
    co_return Error{move_failed_text(failed->message, failed->recoverable, retry)};
  }
  context.io.out << fmt::format("Task {} moved to node {}.\n",
                                json::to_string(reply.get_if<M::TaskMoved>()->task.id),
                                json::to_string(args.to_node));
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::task::MoveAbort& args, ConnectedContext& context) {
  ClientMessage::AbortTaskMove fields{};
  fields.operation_id = args.operation_id;
  fields.source_node_id = json::to_string(args.from_node);
  fields.target_node_id = json::to_string(args.to_node);
  KORVEL_CO_TRY(co_await ask(context, fields));
  context.io.out << fmt::format("Task move for {} aborted.\n", json::to_string(args.operation_id));
  co_return Unit{};
}

}  // namespace korvel::commands
