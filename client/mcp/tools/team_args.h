#pragma once

// The argument readers of the team tools, with the texts the team tools have always given, and
// the caller's team from the session's environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/team_records.h"

namespace korvel::mcp {

// Who calls a team tool, from the session's environment, read anew for every call.
struct TeamContext {
  std::string role;  // KORVEL_TEAM_ROLE, else "worker"
  json::Uuid team_id;
  json::Uuid session_id;
};
Result<TeamContext> read_team_context();

// A session-id list argument: none when absent or null; the ids; or why it is refused.
Result<std::optional<std::vector<json::Uuid>>> optional_session_ids_argument(
    const json::Value& arguments, std::string_view name);

// A wait of so many seconds in milliseconds; none when not given, 0 when not positive.
std::optional<std::uint64_t> timeout_ms(std::optional<double> seconds);

// The worker an assignment asks for: its name, agent program and model, role, tier and
// permission mode.
struct WorkerChoice {
  std::optional<std::string> name;
  std::optional<proto::TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<proto::ModelTier> tier;
  std::optional<proto::TeamPermissionMode> permission_mode;
};
Result<WorkerChoice> read_worker_choice(const json::Value& arguments);

}  // namespace korvel::mcp
