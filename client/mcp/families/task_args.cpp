#include "client/mcp/families/task_args.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"

namespace korvel::mcp {

namespace {

using Text = tool_framework::Checked<std::optional<std::string>>;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The longest pause the node's clock type can hold: seconds from now, and the latest end.
constexpr std::uint64_t kMaxPauseSeconds = 9'223'372'036'854'775ULL;
constexpr std::int64_t kLatestEndSeconds = 8'210'298'412'799LL;  // +262143-12-31T23:59:59Z

// Whether the call carried the argument with a value other than null, of any type.
template <class T>
bool sent(const tool_framework::Checked<std::optional<T>>& value) {
  return !value || value->has_value();
}

// An agent setting taken as sent: trimmed, and a blank one is none.
Result<std::optional<std::string>> trimmed_setting(const Text& value) {
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(value));
  if (!text) return std::optional<std::string>();
  const std::string_view trimmed = tool_framework::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<json::Uuid>> uuid_field(const Text& value, std::string_view name) {
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(value));
  return task_uuid_arg(text, name);
}

std::optional<std::string> uuid_text(const std::optional<json::Uuid>& id) {
  if (!id) return std::nullopt;
  return json::to_string(*id);
}

Result<proto::AgentProvider> provider_named(const std::optional<std::string>& agent) {
  if (!agent || *agent == "claude") return proto::AgentProvider::Claude;
  if (*agent == "codex") return proto::AgentProvider::Codex;
  if (*agent == "opencode") return proto::AgentProvider::OpenCode;
  return Error{"agent must be claude, codex or opencode"};
}

// The arguments that choose what a task runs, as korvel_task_create and korvel_task_update
// both take them.
struct ExecutorFields {
  const Text& command;
  const Text& prompt;
  const Text& agent;
  const Text& model;
  const Text& effort;
  const tool_framework::Checked<std::optional<bool>>& continue_agent;
};

template <class Args>
ExecutorFields executor_fields(const Args& args) {
  return {args.command, args.prompt, args.agent, args.model, args.effort, args.continue_agent};
}

// The executor that "command" or "prompt" with the agent settings describe; none when neither
// is given.
Result<std::optional<proto::TaskExecutor>> task_executor(const ExecutorFields& fields) {
  using Executor = std::optional<proto::TaskExecutor>;
  KORVEL_ASSIGN_OR_RETURN(auto command, tool_framework::judged(fields.command));
  KORVEL_ASSIGN_OR_RETURN(auto prompt, tool_framework::judged(fields.prompt));
  if (prompt) {
    if (command) return Error{"pass command or prompt, not both"};
    KORVEL_ASSIGN_OR_RETURN(auto agent, trimmed_setting(fields.agent));
    KORVEL_ASSIGN_OR_RETURN(auto provider, provider_named(agent));
    KORVEL_ASSIGN_OR_RETURN(auto model, trimmed_setting(fields.model));
    KORVEL_ASSIGN_OR_RETURN(auto effort, trimmed_setting(fields.effort));
    KORVEL_ASSIGN_OR_RETURN(auto continue_agent, tool_framework::judged(fields.continue_agent));
    proto::AgentTaskSpec agent_task{};
    agent_task.provider = provider;
    agent_task.model = std::move(model);
    agent_task.effort = std::move(effort);
    agent_task.prompt = std::move(*prompt);
    agent_task.continue_agent = continue_agent.value_or(false);
    return Executor(proto::TaskExecutor{std::move(agent_task)});
  }
  const std::pair<std::string_view, bool> settings[] = {
      {"agent", sent(fields.agent)},
      {"model", sent(fields.model)},
      {"effort", sent(fields.effort)},
      {"continue_agent", sent(fields.continue_agent)}};
  for (const auto& [key, given] : settings) {
    if (given) return Error{fmt::format("{} needs prompt", key)};
  }
  if (!command) return Executor();
  return Executor(proto::TaskExecutor{proto::TaskExecutor::Shell{std::move(*command)}});
}

}  // namespace

Result<std::optional<json::Uuid>> task_uuid_arg(const std::optional<std::string>& text,
                                                std::string_view name) {
  if (!text) return std::optional<json::Uuid>();
  auto id = json::parse_uuid(*text);
  if (!id) return Error{fmt::format("{} must be a UUID", name), id.error().message};
  return std::optional<json::Uuid>(*id);
}

Status<> require_absolute_dir(std::string_view dir) {
  // A drive letter and colon count as absolute, as the node on that platform reads them.
  if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\')) return Unit{};
  if (dir.size() >= 2 && dir[1] == ':') return Unit{};
  return Error{"working_dir must be an absolute path"};
}

Result<ClientMessage::CreateTask> create_task_request(
    const task_change_tools::TaskCreateArgs& args) {
  ClientMessage::CreateTask request{};
  KORVEL_ASSIGN_OR_RETURN(auto executor, task_executor(executor_fields(args)));
  if (!executor) return Error{"command or prompt is required"};
  request.executor = std::move(*executor);

  KORVEL_ASSIGN_OR_RETURN(auto dir, tool_framework::judged(args.working_dir));
  KORVEL_TRY(require_absolute_dir(dir));
  request.working_dir = std::move(dir);

  KORVEL_ASSIGN_OR_RETURN(auto schedule_text, tool_framework::judged(args.schedule));
  KORVEL_ASSIGN_OR_RETURN(auto schedule, tasks::parse_task_schedule(schedule_text));
  request.schedule = std::move(schedule);

  KORVEL_ASSIGN_OR_RETURN(auto project, uuid_field(args.project_id, "project_id"));
  request.project_id = project;
  KORVEL_ASSIGN_OR_RETURN(auto node, uuid_field(args.node_id, "node_id"));
  request.node_id = uuid_text(node);

  KORVEL_ASSIGN_OR_RETURN(auto timeout, tool_framework::judged(args.timeout_seconds));
  request.timeout_seconds = timeout;

  KORVEL_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  request.name = std::move(name);
  return request;
}

Result<ClientMessage::UpdateTask> update_task_request(
    const proto::Task& task, const task_change_tools::TaskUpdateArgs& args) {
  ClientMessage::UpdateTask request{};
  request.task_id = task.id;
  request.node_id = task_node_text(task);

  KORVEL_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  request.name = std::move(name);
  KORVEL_ASSIGN_OR_RETURN(auto executor, task_executor(executor_fields(args)));
  request.executor = std::move(executor);
  KORVEL_ASSIGN_OR_RETURN(auto dir, tool_framework::judged(args.working_dir));
  if (dir) {
    KORVEL_TRY(require_absolute_dir(*dir));
  }
  request.working_dir = std::move(dir);
  KORVEL_ASSIGN_OR_RETURN(auto schedule_text, tool_framework::judged(args.schedule));
  if (schedule_text) {
    KORVEL_ASSIGN_OR_RETURN(auto schedule, tasks::parse_task_schedule(*schedule_text));
    request.schedule = std::move(schedule);
  }
  KORVEL_ASSIGN_OR_RETURN(auto timeout, tool_framework::judged(args.timeout_seconds));
  if (timeout) {
    // 0 removes the task's time limit.
    request.timeout_seconds = *timeout == 0 ? codec::Patch<std::uint64_t>::clear()
                                            : codec::Patch<std::uint64_t>::set(*timeout);
    return request;
  }
  if (!request.name && !request.executor && !request.working_dir && !request.schedule) {
    return Error{
        "nothing to change: pass command, prompt, working_dir, schedule, name or "
        "timeout_seconds"};
  }
  return request;
}

Result<std::optional<json::Timestamp>> pause_until(const task_change_tools::TaskPauseArgs& args,
                                                   const json::Timestamp& now) {
  using End = std::optional<json::Timestamp>;
  KORVEL_ASSIGN_OR_RETURN(auto minutes, tool_framework::judged(args.minutes));
  KORVEL_ASSIGN_OR_RETURN(auto until, tool_framework::judged(args.until));
  if (!minutes && !until) return End();
  if (!minutes) {
    auto end = json::parse_timestamp(*until);
    if (!end) return Error{"until must be an RFC 3339 time", end.error().message};
    if (!(*end > now)) return Error{"until is in the past"};
    return End(*end);
  }
  if (until) return Error{"pass minutes or until, not both"};
  if (*minutes == 0) return Error{"minutes must be at least 1"};
  if (*minutes > kMaxPauseSeconds / 60) return Error{"minutes is too large"};
  const auto seconds = static_cast<std::int64_t>(*minutes * 60);
  if (now.seconds > kLatestEndSeconds - seconds) return Error{"minutes is too large"};
  return End(json::Timestamp{now.seconds + seconds, now.nanos});
}

ClientMessage::UpdateTask pause_update_request(const proto::Task& task,
                                               proto::TaskPauseChange change) {
  ClientMessage::UpdateTask request{};
  request.task_id = task.id;
  request.node_id = task_node_text(task);
  request.pause = std::move(change);
  return request;
}

Result<proto::Task> find_task_by_id_or_name(const std::vector<proto::Task>& tasks,
                                            const std::optional<json::Uuid>& id,
                                            std::string_view name) {
  if (id) {
    for (const proto::Task& task : tasks) {
      if (task.id == *id) return task;
    }
    return Error{"no task " + json::to_string(*id)};
  }
  if (name.empty()) return Error{"pass task_id or name"};
  std::vector<const proto::Task*> named;
  for (const proto::Task& task : tasks) {
    if (task.name && ascii_iequal(*task.name, name)) named.push_back(&task);
  }
  if (named.empty()) return Error{fmt::format("no task named '{}'", name)};
  if (named.size() > 1) {
    std::string ids;
    for (const proto::Task* task : named) {
      if (!ids.empty()) ids += ", ";
      ids += json::to_string(task->id);
    }
    return Error{
        fmt::format("{} tasks are named '{}'; pass task_id instead: {}", named.size(), name, ids)};
  }
  return *named.front();
}

Result<proto::Task> resolve_task_text(const std::vector<proto::Task>& tasks,
                                      std::string_view text) {
  auto id = json::parse_uuid(text);
  if (id) return find_task_by_id_or_name(tasks, *id, {});
  return find_task_by_id_or_name(tasks, std::nullopt, text);
}

std::optional<std::string> task_node_text(const proto::Task& task) {
  return uuid_text(task.node_id);
}

json::Value task_summary_json(const proto::Task& task) {
  using codec::to_json_value;
  json::Object out;
  out.insert("id", json::Value(json::to_string(task.id)));
  out.insert("name", to_json_value(task.name));
  out.insert("node_id", to_json_value(task.node_id));
  out.insert("project_id", to_json_value(task.project_id));
  out.insert("executor", to_json_value(task.executor));
  out.insert("working_dir", json::Value(task.working_dir));
  out.insert("schedule", to_json_value(task.schedule));
  out.insert("status", to_json_value(task.status));
  out.insert("pause", to_json_value(task.pause));
  out.insert("last_run_at", to_json_value(task.last_run_at));
  out.insert("last_exit_code", to_json_value(task.last_exit_code));
  out.insert("next_run_at", to_json_value(task.next_run_at));
  return json::Value(std::move(out));
}

std::string clip_text_tail(std::string_view text, std::size_t count) {
  const std::size_t length = tool_framework::char_count(text);
  if (length <= count) return std::string(text);
  // Skip whole characters: a UTF-8 lead byte starts each one.
  std::size_t skip = length - count;
  std::size_t at = 0;
  while (at < text.size()) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (skip == 0) break;
      --skip;
    }
    ++at;
  }
  return "[clipped] ..." + std::string(text.substr(at));
}

std::vector<proto::TaskRun> take_recent_runs(std::vector<proto::TaskRun> runs, std::size_t count) {
  if (runs.size() > count) runs.resize(count);
  for (proto::TaskRun& run : runs) {
    if (run.output) run.output = clip_text_tail(*run.output, 3000);
  }
  return runs;
}

}  // namespace korvel::mcp
