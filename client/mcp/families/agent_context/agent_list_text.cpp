/*
 * Turns the node's agent records into the plain text an agent reads about the others. A listing
 * first settles one key for the asking agent's team, then walks the records once and writes a line
 * for each agent that passes the filter. The same key decides who belongs to the team and which
 * team tag a line gets, so the two cannot disagree. Nothing is kept between calls; the result
 * depends only on the arguments.
 */
#include "client/mcp/families/agent_context/agent_list_text.h"

#include <fmt/format.h>

#include "client/tool_framework/tool_args.h"
#include "protocol/sessions.h"

namespace korvel::mcp {

std::string display_title(const proto::AgentInfo& agent) {
  const std::string_view title = tool_framework::trim_white_space(agent.title);
  return title.empty() ? "(untitled)" : std::string(title);
}

// An agent without a team record, or one missing from `agents`, gets its own id. That suits a
// lead, whose members name it in `lead_agent_id`: if B's team has lead A, both A and B get A as
// the key.
json::Uuid team_key(const json::Uuid& self, const std::vector<proto::AgentInfo>& agents) {
  for (const proto::AgentInfo& agent : agents) {
    if (agent.id == self && agent.team) return agent.team->lead_agent_id;
  }
  return self;
}

namespace {

// Trailing separators go first, or the cut would leave nothing: "C:\work\app\" gives "app". A path
// of separators alone gives an empty text.
std::string last_folder(std::string_view dir) {
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  const std::size_t cut = dir.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? dir : dir.substr(cut + 1));
}

std::string agent_line(const proto::AgentInfo& agent, const json::Uuid& key,
                       const std::vector<proto::AgentInfo>& agents) {
  // The node the agent runs on wins over the one it is pinned to; with neither, the line shows
  // "-".
  const auto node = agent.runtime_node_id ? agent.runtime_node_id : agent.pinned_node_id;
  const std::string model = agent.model ? "/" + *agent.model : "";
  // Waiting for input is tested first, so an agent that has both flags set is shown as waiting.
  const std::string_view state = agent.awaiting_input ? "waiting for its user"
                                 : agent.is_working   ? "working"
                                                      : "idle";
  std::string team;
  // A lead without a team record is recognised by another agent naming it as lead. The asking
  // agent can be that other one, since `agents` still holds it although it gets no line itself.
  if (agent.id == key && !agent.team) {
    for (const proto::AgentInfo& other : agents) {
      if (other.team && other.team->lead_agent_id == key) {
        team = " | team lead of your team";
        break;
      }
    }
  } else if (agent.team) {
    // Members of other teams are tagged with their name and role too; only a lead id equal to the
    // key adds "in your team".
    team = fmt::format(" | team member \"{}\"", agent.team->name);
    if (agent.team->role) team += ", " + *agent.team->role;
    if (agent.team->lead_agent_id == key) team += " in your team";
  }
  return fmt::format("- {} \"{}\" | workspace {} | node {} | {}{} | {}{}",
                     json::to_string(agent.id), display_title(agent),
                     last_folder(agent.workspace_dir), node ? json::to_string(*node) : "-",
                     proto::wire_name(agent.provider), model, state, team);
}

}  // namespace

std::string list_other_agents_text(const json::Uuid& self,
                                   const std::vector<proto::AgentInfo>& agents, bool team_only) {
  const json::Uuid key = team_key(self, agents);
  std::string out;
  for (const proto::AgentInfo& agent : agents) {
    if (agent.id == self) continue;
    // The first half lets the lead through, the second its members. When B asks in a team of lead
    // A with members B and C, the key is A, and A and C are listed.
    const bool in_team = agent.id == key || (agent.team && agent.team->lead_agent_id == key);
    if (team_only && !in_team) continue;
    if (!out.empty()) out += '\n';
    out += agent_line(agent, key, agents);
  }
  if (!out.empty()) return out;
  return team_only ? "This agent is in no team, or its team has no other agents."
                   : "There are no other agents.";
}

}  // namespace korvel::mcp
