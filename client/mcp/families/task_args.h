#pragma once

// The rules of the task tools' arguments over their typed values, with the texts the task tools
// give: the executor an agent chose, the create and update requests, the pause end, the lookup
// of a task by id or name, the summary of a task and the tail of a run's output. The schedule
// text is read by client/tasks/schedule.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/gen/task_change_tools.h"
#include "client/tasks/schedule.h"
#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/task_records.h"
#include "protocol/tasks.h"

namespace korvel::mcp {

// A text given as a UUID: "{name} must be a UUID" with the reason when it does not read as one.
Result<std::optional<json::Uuid>> task_uuid_arg(const std::optional<std::string>& text,
                                                std::string_view name);

// "working_dir must be an absolute path" unless the text starts with "/" or "\", or its second
// character is ":".
Status<> require_absolute_dir(std::string_view dir);

// The create request of korvel_task_create, every argument checked.
Result<ClientMessage::CreateTask> create_task_request(
    const task_change_tools::TaskCreateArgs& args);
// The update request of korvel_task_update for `task`.
Result<ClientMessage::UpdateTask> update_task_request(
    const proto::Task& task, const task_change_tools::TaskUpdateArgs& args);
// The end of a pause from "minutes" or "until"; none pauses until resumed.
Result<std::optional<json::Timestamp>> pause_until(const task_change_tools::TaskPauseArgs& args,
                                                   const json::Timestamp& now);
// An "update_task" that carries only the task, its node and the pause change.
ClientMessage::UpdateTask pause_update_request(const proto::Task& task,
                                               proto::TaskPauseChange change);

// The task with the id among `tasks`, else the one named `name` ignoring ASCII case; "pass
// task_id or name" when neither is given.
Result<proto::Task> find_task_by_id_or_name(const std::vector<proto::Task>& tasks,
                                            const std::optional<json::Uuid>& id,
                                            std::string_view name);
// The task a "task" text names, by id when it reads as a UUID, else by name.
Result<proto::Task> resolve_task_text(const std::vector<proto::Task>& tasks, std::string_view text);

// The task's node as the requests name it: its UUID text, or none.
std::optional<std::string> task_node_text(const proto::Task& task);

json::Value task_summary_json(const proto::Task& task);

// The text whole when it has at most `count` characters, else "[clipped] ..." and its last
// `count` characters.
std::string clip_text_tail(std::string_view text, std::size_t count);

// The first `count` runs, each output clipped to its last 3000 characters.
std::vector<proto::TaskRun> take_recent_runs(std::vector<proto::TaskRun> runs, std::size_t count);

}  // namespace korvel::mcp
