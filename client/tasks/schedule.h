#pragma once

// The schedule of a task as text, read the same by the task tools and by `korvel task`.

#include <string_view>

#include "core/result/result.h"
#include "protocol/task_records.h"

namespace korvel::tasks {

// "once", "cron:EXPR" (underscores as spaces) or "interval:SECONDS", exactly: the tools pass their
// argument trimmed, the command line the text as typed.
Result<proto::TaskSchedule> parse_task_schedule(std::string_view text);

}  // namespace korvel::tasks
