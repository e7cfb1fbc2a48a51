#pragma once

// The pure steps of the task tools: the argument readers with the texts the task tools give, the
// executor an agent chose, the pause end, the lookup of a task by id or name, the summary of a
// task and the tail of a run's output. The schedule text is read by client/tasks/schedule.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/tasks/schedule.h"
#include "core/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/task_records.h"
#include "protocol/tasks.h"

namespace korvel::mcp {

// A trimmed text; a blank one counts as absent. "{key} must be a string" for another type.
Result<std::optional<std::string>> task_arg_opt_str(const json::Value& arguments,
                                                    std::string_view key);
// A non-negative whole number; "{key} must be a whole number" for anything else.
Result<std::optional<std::uint64_t>> task_arg_opt_uint(const json::Value& arguments,
                                                       std::string_view key);
// "task_id" as a UUID; a value that is not a string, or a blank one, counts as absent.
Result<std::optional<json::Uuid>> task_id_arg(const json::Value& arguments);
// "working_dir must be an absolute path" unless the text starts with "/" or "\", or its second
// character is ":".
Status<> require_absolute_dir(std::string_view dir);

// The executor that "command" or "prompt" with the agent settings describe; none when neither
// is given.
Result<std::optional<proto::TaskExecutor>> task_executor_from_args(const json::Value& arguments);

// The create request of korvel_task_create, every argument checked.
Result<ClientMessage::CreateTask> create_task_from_args(const json::Value& arguments);
// The update request of korvel_task_update for `task`.
Result<ClientMessage::UpdateTask> update_task_from_args(const proto::Task& task,
                                                        const json::Value& arguments);
// The end of a pause from "minutes" or "until"; none pauses until resumed.
Result<std::optional<json::Timestamp>> pause_until_from_args(const json::Value& arguments,
                                                             const json::Timestamp& now);
// An "update_task" that carries only the task, its node and the pause change.
ClientMessage::UpdateTask pause_update_request(const proto::Task& task,
                                               proto::TaskPauseChange change);

// The task "task_id" or "name" names among `tasks`.
Result<proto::Task> find_task_by_id_or_name(const std::vector<proto::Task>& tasks,
                                            const json::Value& arguments);
// The task the "task" argument names, by id when it reads as a UUID, else by name.
Result<proto::Task> resolve_task_arg(const std::vector<proto::Task>& tasks,
                                     const json::Value& arguments);

// The task's node as the requests name it: its UUID text, or none.
std::optional<std::string> task_node_text(const proto::Task& task);

json::Value task_summary_json(const proto::Task& task);

// The text whole when it has at most `count` characters, else "[clipped] ..." and its last
// `count` characters.
std::string clip_text_tail(std::string_view text, std::size_t count);

// The first `count` runs, each output clipped to its last 3000 characters.
std::vector<proto::TaskRun> take_recent_runs(std::vector<proto::TaskRun> runs, std::size_t count);

}  // namespace korvel::mcp
