#include "client/commands/task_text.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "core/decimal_text.h"
#include "core/text/terminal_text.h"
#include "protocol/json/read_texts.h"

namespace korvel::commands {

std::string_view task_status_word(proto::TaskStatus status) {
  switch (status) {
    case proto::TaskStatus::Pending:
      return "pending";
    case proto::TaskStatus::Running:
      return "running";
    case proto::TaskStatus::Completed:
      return "completed";
    case proto::TaskStatus::Failed:
      return "failed";
    case proto::TaskStatus::Cancelled:
      return "cancelled";
  }
  return "pending";
}

namespace {

std::string_view provider_word(proto::AgentProvider provider) {
  switch (provider) {
    case proto::AgentProvider::Claude:
      return "claude";
    case proto::AgentProvider::Codex:
      return "codex";
    case proto::AgentProvider::OpenCode:
      return "opencode";
    default:
      return "agent";
  }
}

std::string schedule_text(const proto::TaskSchedule& schedule) {
  if (const auto* cron = std::get_if<proto::TaskSchedule::Cron>(&schedule.value)) {
    return "cron:" + cron->expression;
  }
  if (const auto* every = std::get_if<proto::TaskSchedule::Interval>(&schedule.value)) {
    return fmt::format("every {}s", every->seconds);
  }
  return "once";
}

std::string short_id(const std::optional<json::Uuid>& id) {
  if (!id) return "-";
  return json::to_string(*id).substr(0, 12);
}

bool pause_holds(const proto::Task& task, const json::Timestamp& now) {
  return task.pause && (!task.pause->until || *task.pause->until > now);
}

std::string command_text(const proto::TaskExecutor& executor) {
  if (const auto* shell = std::get_if<proto::TaskExecutor::Shell>(&executor.value)) {
    return shell->command_line;
  }
  const auto& agent = std::get<proto::AgentTaskSpec>(executor.value);
  return fmt::format("[{}] {}", provider_word(agent.provider), agent.prompt);
}

std::string_view run_as_source_word(proto::RunAsSource source) {
  switch (source) {
    case proto::RunAsSource::Task:
      return "task";
    case proto::RunAsSource::Project:
      return "project";
    case proto::RunAsSource::NodeDefault:
      return "node default";
    case proto::RunAsSource::Daemon:
      return "no Run as set";
  }
  return "task";
}

}  // namespace

std::string format_datetime_utc_seconds(const json::Timestamp& time) {
  using namespace std::chrono;
  const sys_seconds instant{seconds(time.seconds)};
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss clock{instant - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::string task_table(const std::vector<proto::Task>& tasks, const json::Timestamp& now) {
  std::string out = fmt::format("{} {} {} {} {} {} {}\n", padded("ID", 38), padded("STATUS", 10),
                                padded("SCHEDULE", 20), padded("NODE", 12), padded("PROJECT", 12),
                                padded("RUN AS", 16), "COMMAND");
  for (const proto::Task& task : tasks) {
    const std::string status =
        pause_holds(task, now) ? std::string("paused") : std::string(task_status_word(task.status));
    std::string run_as = "-";
    if (task.resolved_run_as && task.resolved_run_as->user) {
      run_as = truncate_with_ellipsis(*task.resolved_run_as->user, 16);
    }
    const std::string command = truncate_with_ellipsis(command_text(task.executor), 30);
    out += fmt::format("{} {} {} {} {} {} {}\n", padded(json::to_string(task.id), 38),
                       padded(status, 10), padded(schedule_text(task.schedule), 20),
                       padded(short_id(task.node_id), 12), padded(short_id(task.project_id), 12),
                       padded(run_as, 16), one_line_text(command));
  }
  return out;
}

std::string task_detail(const proto::Task& task) {
  std::string out;
  auto line = [&out](std::string_view label, std::string_view value) {
    out += fmt::format("{}{}\n", padded(label, 10), one_line_text(value));
  };
  // A command line or a prompt is the task's own content and keeps its lines.
  auto content = [&out](std::string_view label, std::string_view value) {
    out += fmt::format("{}{}\n", padded(label, 10), terminal_safe_text(value));
  };
  line("ID:", json::to_string(task.id));
  if (task.name) line("Name:", *task.name);
  line("Status:", task_status_word(task.status));
  if (task.pause) {
    line("Paused:", task.pause->until ? "until " + format_datetime_utc_seconds(*task.pause->until)
                                      : std::string("until resumed"));
  }
  if (task.node_id) line("Node:", json::to_string(*task.node_id));
  if (!task.failover_nodes.empty()) {
    std::string nodes;
    for (const json::Uuid& node : task.failover_nodes) {
      if (!nodes.empty()) nodes += ", ";
      nodes += json::to_string(node);
    }
    line("Failover:", nodes);
  }
  line("Dir:", task.working_dir);
  if (!task.resolved_run_as) {
    line("Runs as:", "-");
  } else {
    const auto& run_as = *task.resolved_run_as;
    line("Runs as:", fmt::format("{} ({})", run_as.user ? *run_as.user : "daemon account",
                                 run_as_source_word(run_as.source)));
  }
  if (const auto* shell = std::get_if<proto::TaskExecutor::Shell>(&task.executor.value)) {
    content("Command:", shell->command_line);
  } else {
    const auto& agent = std::get<proto::AgentTaskSpec>(task.executor.value);
    line("Agent:", fmt::format("{} ({})", provider_word(agent.provider),
                               agent.model ? *agent.model : "default model"));
    if (agent.effort) line("Effort:", *agent.effort);
    if (agent.continue_agent) line("Chat:", "continues the previous run's chat");
    content("Prompt:", truncate_with_ellipsis(agent.prompt, 200));
  }
  line("Schedule:", schedule_text(task.schedule));
  if (task.project_id) line("Project:", json::to_string(*task.project_id));
  if (task.session_id) line("Session:", json::to_string(*task.session_id));
  if (task.last_exit_code) line("Exit:", std::to_string(*task.last_exit_code));
  line("Created:", format_datetime_utc_seconds(task.created_at));
  if (task.last_run_at) line("Last run:", format_datetime_utc_seconds(*task.last_run_at));
  if (task.next_run_at) line("Next run:", format_datetime_utc_seconds(*task.next_run_at));
  return out;
}

Result<std::uint64_t> parse_pause_duration(std::string_view text) {
  static constexpr DurationUnit kUnits[] = {kSecondsUnit, kMinutesUnit, kHoursUnit, kDaysUnit,
                                            kWeeksUnit};
  // The most whole seconds the node's duration holds.
  constexpr std::uint64_t kMaxSeconds = 9'223'372'036'854'775ULL;
  auto seconds = read_duration(text, kUnits, kMaxSeconds);
  if (!seconds) {
    return Error{
        fmt::format("invalid duration '{}': use a number with s, m, h, d or w, e.g. 2h", text)};
  }
  return *seconds;
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  json::append_debug_quoted(out, text);
  return out;
}

std::string move_failed_text(std::string_view message, bool recoverable, const MoveRetry& retry) {
  const std::string_view advice =
      recoverable ? "The move can be retried with the same operation ID."
                  : "Resolve the reported issue before retrying with the same operation ID.";
  const std::string project =
      retry.project ? " --project " + json::to_string(*retry.project) : std::string();
  return fmt::format(
      "task move failed: {}\n{}\nRetry: korvel task move {} --from-node {} --to-node {} "
      "--working-dir {}{} --operation-id {}",
      one_line_text(message), advice, json::to_string(retry.task_id),
      json::to_string(retry.from_node), json::to_string(retry.to_node),
      quoted_literal(retry.working_dir), project, json::to_string(retry.operation_id));
}

}  // namespace korvel::commands
