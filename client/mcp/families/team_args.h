#pragma once

// The argument readers of the team tools, with the texts the team tools have always given, and
// the caller's team from the session's environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "protocol/json/uuid.h"
#include "protocol/team_records.h"

namespace korvel::mcp {

// Who calls a team tool, from the session's environment, read anew for every call.
struct TeamContext {
  std::string role;  // KORVEL_TEAM_ROLE, else "worker"
  json::Uuid team_id;
  json::Uuid session_id;
};
Result<TeamContext> read_team_context();

// The session ids of a list argument named `name`: none when left out; a refused list, or the
// first entry that is not a session id (trimmed), refuses the call.
Result<std::optional<std::vector<json::Uuid>>> session_ids_of(
    const tool_framework::Checked<std::optional<std::vector<std::string>>>& ids,
    std::string_view name);

// The worker an assignment asks for, as the call's texts name it.
struct WorkerWords {
  std::optional<std::string> name;
  std::optional<std::string> agent;
  std::optional<std::string> model;
  std::optional<std::string> role;
  std::optional<std::string> tier;
  std::optional<std::string> permission_mode;
};

// The worker an assignment asks for: its name, agent program and model, role, tier and
// permission mode; an agent, tier or mode the team tools do not know refuses the call.
struct WorkerChoice {
  std::optional<std::string> name;
  std::optional<proto::TeamAgent> agent;
  std::optional<std::string> role;
  std::optional<proto::ModelTier> tier;
  std::optional<proto::TeamPermissionMode> permission_mode;
};
Result<WorkerChoice> read_worker_choice(const WorkerWords& words);

}  // namespace korvel::mcp
