#pragma once

// The texts of `korvel task`: the task table of `ls`, one task in full for `get`, the `--for`
// duration of `pause`, and the retry line a failed move prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/commands/column_text.h"
#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/task_records.h"

namespace korvel::commands {

// "pending", "running", "completed", "failed" or "cancelled".
std::string_view task_status_word(proto::TaskStatus status);

// "%Y-%m-%d %H:%M:%S UTC".
std::string format_datetime_utc_seconds(const json::Timestamp& time);

// The header and one line per task, each ending in a line feed; `now` decides whether a pause
// still holds.
std::string task_table(const std::vector<proto::Task>& tasks, const json::Timestamp& now);

// Every line of `task get`, each ending in a line feed.
std::string task_detail(const proto::Task& task);

// A number with s, m, h, d or w, in seconds.
Result<std::uint64_t> parse_pause_duration(std::string_view text);

// The text as a double-quoted literal: backslash and quote escaped, tab, carriage return and
// line feed as \t, \r and \n, other control characters as \u{HEX}.
std::string quoted_literal(std::string_view text);

struct MoveRetry {
  json::Uuid task_id;
  json::Uuid from_node;
  json::Uuid to_node;
  std::string working_dir;
  std::optional<json::Uuid> project;
  json::Uuid operation_id;
};

// The three lines of a failed move: the node's message, the advice, and the command that sends
// the same operation again.
std::string move_failed_text(std::string_view message, bool recoverable, const MoveRetry& retry);

}  // namespace korvel::commands
