#include "client/mcp/tools/task_args.h"

#include <fmt/format.h>

#include <limits>

#include "client/tools/tool_args.h"
#include "client/tools/tool_table.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"

namespace korvel::mcp {

namespace {

// Present when the key exists with a value other than null.
const json::Value* present(const json::Value& arguments, std::string_view key) {
  const json::Value* v = tool_argument(arguments, key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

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

Result<bool> bool_arg(const json::Value& arguments, std::string_view key) {
  const json::Value* v = present(arguments, key);
  if (v == nullptr) return false;
  if (v->kind() != json::Kind::Bool) return Error{fmt::format("{} must be true or false", key)};
  return v->as_bool();
}

Result<std::optional<json::Uuid>> uuid_text_arg(const json::Value& arguments, std::string_view key,
                                                std::string_view message) {
  auto text = task_arg_opt_str(arguments, key);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<json::Uuid>();
  auto id = json::parse_uuid(**text);
  if (!id) return Error{std::string(message), id.error().message};
  return std::optional<json::Uuid>(*id);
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

}  // namespace

Result<std::optional<std::string>> task_arg_opt_str(const json::Value& arguments,
                                                    std::string_view key) {
  const json::Value* v = present(arguments, key);
  if (v == nullptr) return std::optional<std::string>();
  if (v->kind() != json::Kind::String) return Error{fmt::format("{} must be a string", key)};
  const std::string_view trimmed = trim_white_space(v->as_string());
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<std::uint64_t>> task_arg_opt_uint(const json::Value& arguments,
                                                       std::string_view key) {
  const json::Value* v = present(arguments, key);
  if (v == nullptr) return std::optional<std::uint64_t>();
  if (v->kind() != json::Kind::U64) return Error{fmt::format("{} must be a whole number", key)};
  return std::optional<std::uint64_t>(v->as_u64());
}

Result<std::optional<json::Uuid>> task_id_arg(const json::Value& arguments) {
  const json::Value* v = present(arguments, "task_id");
  if (v == nullptr || v->kind() != json::Kind::String) return std::optional<json::Uuid>();
  const std::string_view trimmed = trim_white_space(v->as_string());
  if (trimmed.empty()) return std::optional<json::Uuid>();
  auto id = json::parse_uuid(trimmed);
  if (!id) return Error{"task_id must be a UUID", id.error().message};
  return std::optional<json::Uuid>(*id);
}

Status<> require_absolute_dir(std::string_view dir) {
  // A drive letter and colon count as absolute, as the node on that platform reads them.
  if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\')) return Unit{};
  if (dir.size() >= 2 && dir[1] == ':') return Unit{};
  return Error{"working_dir must be an absolute path"};
}

Result<std::optional<proto::TaskExecutor>> task_executor_from_args(const json::Value& arguments) {
  using Executor = std::optional<proto::TaskExecutor>;
  auto command = task_arg_opt_str(arguments, "command");
  if (!command) return std::move(command).error();
  auto prompt = task_arg_opt_str(arguments, "prompt");
  if (!prompt) return std::move(prompt).error();
  if (*prompt) {
    if (*command) return Error{"pass command or prompt, not both"};
    auto agent = task_arg_opt_str(arguments, "agent");
    if (!agent) return std::move(agent).error();
    auto provider = provider_named(*agent);
    if (!provider) return std::move(provider).error();
    auto model = task_arg_opt_str(arguments, "model");
    if (!model) return std::move(model).error();
    auto effort = task_arg_opt_str(arguments, "effort");
    if (!effort) return std::move(effort).error();
    auto continue_agent = bool_arg(arguments, "continue_agent");
    if (!continue_agent) return std::move(continue_agent).error();
    proto::AgentTaskSpec spec{};
    spec.provider = *provider;
    spec.model = std::move(*model);
    spec.effort = std::move(*effort);
    spec.prompt = std::move(**prompt);
    spec.continue_agent = *continue_agent;
    return Executor(proto::TaskExecutor{std::move(spec)});
  }
  for (std::string_view key : {"agent", "model", "effort", "continue_agent"}) {
    if (present(arguments, key) != nullptr) return Error{fmt::format("{} needs prompt", key)};
  }
  if (!*command) return Executor();
  return Executor(proto::TaskExecutor{proto::TaskExecutor::Shell{std::move(**command)}});
}

Result<ClientMessage::CreateTask> create_task_from_args(const json::Value& arguments) {
  ClientMessage::CreateTask request{};
  auto executor = task_executor_from_args(arguments);
  if (!executor) return std::move(executor).error();
  if (!*executor) return Error{"command or prompt is required"};
  request.executor = std::move(**executor);

  auto dir = task_arg_opt_str(arguments, "working_dir");
  if (!dir) return std::move(dir).error();
  if (!*dir) return Error{"working_dir is required"};
  if (auto absolute = require_absolute_dir(**dir); !absolute) return std::move(absolute).error();
  request.working_dir = std::move(**dir);

  auto schedule_text = task_arg_opt_str(arguments, "schedule");
  if (!schedule_text) return std::move(schedule_text).error();
  if (!*schedule_text) return Error{"schedule is required"};
  auto schedule = tasks::parse_task_schedule(**schedule_text);
  if (!schedule) return std::move(schedule).error();
  request.schedule = std::move(*schedule);

  auto project = uuid_text_arg(arguments, "project_id", "project_id must be a UUID");
  if (!project) return std::move(project).error();
  request.project_id = *project;
  auto node = uuid_text_arg(arguments, "node_id", "node_id must be a UUID");
  if (!node) return std::move(node).error();
  request.node_id = uuid_text(*node);

  auto timeout = task_arg_opt_uint(arguments, "timeout_seconds");
  if (!timeout) return std::move(timeout).error();
  if (*timeout && **timeout == 0) return Error{"timeout_seconds must be at least 1"};
  request.timeout_seconds = *timeout;

  auto name = task_arg_opt_str(arguments, "name");
  if (!name) return std::move(name).error();
  request.name = std::move(*name);
  return request;
}

Result<ClientMessage::UpdateTask> update_task_from_args(const proto::Task& task,
                                                        const json::Value& arguments) {
  ClientMessage::UpdateTask request{};
  request.task_id = task.id;
  request.node_id = task_node_text(task);

  auto name = task_arg_opt_str(arguments, "name");
  if (!name) return std::move(name).error();
  request.name = std::move(*name);
  auto executor = task_executor_from_args(arguments);
  if (!executor) return std::move(executor).error();
  request.executor = std::move(*executor);
  auto dir = task_arg_opt_str(arguments, "working_dir");
  if (!dir) return std::move(dir).error();
  if (*dir) {
    if (auto absolute = require_absolute_dir(**dir); !absolute) return std::move(absolute).error();
  }
  request.working_dir = std::move(*dir);
  auto schedule_text = task_arg_opt_str(arguments, "schedule");
  if (!schedule_text) return std::move(schedule_text).error();
  if (*schedule_text) {
    auto schedule = tasks::parse_task_schedule(**schedule_text);
    if (!schedule) return std::move(schedule).error();
    request.schedule = std::move(*schedule);
  }
  auto timeout = task_arg_opt_uint(arguments, "timeout_seconds");
  if (!timeout) return std::move(timeout).error();
  if (*timeout) {
    // 0 removes the task's time limit.
    request.timeout_seconds = **timeout == 0 ? codec::Patch<std::uint64_t>::clear()
                                             : codec::Patch<std::uint64_t>::set(**timeout);
    return request;
  }
  if (!request.name && !request.executor && !request.working_dir && !request.schedule) {
    return Error{
        "nothing to change: pass command, prompt, working_dir, schedule, name or "
        "timeout_seconds"};
  }
  return request;
}

Result<std::optional<json::Timestamp>> pause_until_from_args(const json::Value& arguments,
                                                             const json::Timestamp& now) {
  using End = std::optional<json::Timestamp>;
  auto minutes = task_arg_opt_uint(arguments, "minutes");
  if (!minutes) return std::move(minutes).error();
  auto until = task_arg_opt_str(arguments, "until");
  if (!until) return std::move(until).error();
  if (!*minutes && !*until) return End();
  if (!*minutes) {
    auto end = json::parse_timestamp(**until);
    if (!end) return Error{"until must be an RFC 3339 time", end.error().message};
    if (!(*end > now)) return Error{"until is in the past"};
    return End(*end);
  }
  if (*until) return Error{"pass minutes or until, not both"};
  if (**minutes == 0) return Error{"minutes must be at least 1"};
  if (**minutes > kMaxPauseSeconds / 60) return Error{"minutes is too large"};
  const auto seconds = static_cast<std::int64_t>(**minutes * 60);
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
                                            const json::Value& arguments) {
  auto id = task_id_arg(arguments);
  if (!id) return std::move(id).error();
  if (*id) {
    for (const proto::Task& task : tasks) {
      if (task.id == **id) return task;
    }
    return Error{"no task " + json::to_string(**id)};
  }
  const json::Value* name = present(arguments, "name");
  const std::string_view wanted = name != nullptr && name->kind() == json::Kind::String
                                      ? trim_white_space(name->as_string())
                                      : std::string_view();
  if (wanted.empty()) return Error{"pass task_id or name"};
  std::vector<const proto::Task*> named;
  for (const proto::Task& task : tasks) {
    if (task.name && ascii_iequal(*task.name, wanted)) named.push_back(&task);
  }
  if (named.empty()) return Error{fmt::format("no task named '{}'", wanted)};
  if (named.size() > 1) {
    std::string ids;
    for (const proto::Task* task : named) {
      if (!ids.empty()) ids += ", ";
      ids += json::to_string(task->id);
    }
    return Error{fmt::format("{} tasks are named '{}'; pass task_id instead: {}", named.size(),
                             wanted, ids)};
  }
  return *named.front();
}

Result<proto::Task> resolve_task_arg(const std::vector<proto::Task>& tasks,
                                     const json::Value& arguments) {
  const json::Value* v = present(arguments, "task");
  if (v == nullptr) return Error{"task is required"};
  if (v->kind() != json::Kind::String) return Error{"task must be a string"};
  const std::string_view text = trim_white_space(v->as_string());
  if (text.empty()) return Error{"task is required"};
  json::Object lookup;
  lookup.insert(json::parse_uuid(text) ? "task_id" : "name", json::Value(text));
  return find_task_by_id_or_name(tasks, json::Value(std::move(lookup)));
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
  const std::size_t length = char_count(text);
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
