#pragma once

// The values the team commands build from their options and the session's environment: the
// agent to run, the model tier and permission words, who started the team, and what a relayed
// message's undelivered list means for the sender.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/gen/value_sets.h"
#include "core/result/result.h"
#include "protocol/json/uuid.h"
#include "protocol/team_records.h"

namespace korvel::commands {

// The agent of `--agent`, `--model`, `--custom-cmd` and the `--arg` list: `custom` runs the
// command and drops the model; an empty list sends no "args".
proto::TeamAgent build_team_agent(cli::TeamAgentKind kind, const std::optional<std::string>& model,
                                  const std::optional<std::string>& custom_command,
                                  const std::vector<std::string>& args);

// "claude", "codex", ... as the wire tags name the kinds.
std::string_view team_agent_kind_name(const proto::TeamAgent& agent);

// fast / cheap / small, balanced / medium / default, deep / max / large / smart, trimmed and in
// any ASCII case.
std::optional<proto::ModelTier> model_tier_from_word(std::string_view word);

// bypass, plan, accept_edits (also accept-edits and acceptEdits).
std::optional<proto::TeamPermissionMode> permission_mode_from_word(std::string_view word);

// The agent conversation (KORVEL_AGENT_ID), else the session (KORVEL_SESSION_ID), that started
// the team; a value that is not a UUID counts as unset.
std::optional<proto::TeamOrigin> team_origin_from_env();

// Nothing when every member got the message; an error for a direct message that did not arrive;
// a warning for a broadcast that missed some.
Result<std::optional<std::string>> team_delivery_report(const std::optional<json::Uuid>& to,
                                                        const std::vector<json::Uuid>& undelivered);

}  // namespace korvel::commands
