#pragma once

// The listing of the other agents that korvel_list_agents answers with, and the names a messaging
// tool gives the agents it talks about.

#include <string>
#include <vector>

#include "protocol/agent_records.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {

// The title trimmed, or "(untitled)" when that leaves nothing.
std::string display_title(const proto::AgentInfo& agent);

// The id standing for the asking agent's team: its lead's id, or its own.
json::Uuid team_key(const json::Uuid& self, const std::vector<proto::AgentInfo>& agents);

// One line per other agent (only this agent's team with `team_only`), or a fixed sentence.
std::string list_other_agents_text(const json::Uuid& self,
                                   const std::vector<proto::AgentInfo>& agents, bool team_only);

}  // namespace korvel::mcp
