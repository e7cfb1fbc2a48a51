/*
 * Carries out the tools with which one agent lists, messages, watches, reads, starts and closes
 * others. The tools that act on an existing agent share one path: the argument is checked, a fresh
 * agent list is fetched, the argument is resolved to an id and a label, and then a single request
 * goes to the node. The first failure on that path ends the tool with its error, so the closing
 * sentence is written only after the node has answered. That sentence is meant for the calling
 * agent and often says which tool to call next. No agent list is kept from one call to the next.
 */
#include <fmt/format.h>

#include "client/mcp/families/agent_context/agent_context_tools.h"
#include "client/mcp/families/agent_context/agent_list_text.h"
#include "client/node_requests/sessions.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "node/ask.h"
#include "protocol/agent_conversation.h"
#include "protocol/agents.h"
#include "protocol/connection.h"
#include "protocol/sessions.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using namespace agent_context_tools;

namespace {

asio::awaitable<Result<std::vector<proto::AgentInfo>>> request_agent_list(
    node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node_requests::list_agents(connection, nullptr, node::reply_timeout()));
  co_return std::move(reply.agents);
}

// The agent an `agent` argument names: an id as it stands, else a title across the account or a
// member name inside this agent's team.
Result<json::Uuid> resolve_agent_query(std::string_view query, const json::Uuid& self,
                                       const std::vector<proto::AgentInfo>& agents) {
  const std::string_view q = tool_framework::trim_white_space(query);
  // An id is taken without looking it up in `agents`, so the result may be an agent the list does
  // not hold; callers have to cope with that. Only the agent's own id is refused here.
  if (auto id = json::parse_uuid(q)) {
    if (*id == self) return Error{"that is this agent; name another agent"};
    return *id;
  }
  const json::Uuid key = team_key(self, agents);
  // Both sides of each comparison are lower-cased, so "Build Bot" is found by "build bot". The
  // whole title or name has to match, not a part of it.
  const std::string wanted = unicode_lower(q);
  std::vector<const proto::AgentInfo*> found;
  for (const proto::AgentInfo& agent : agents) {
    // The agent cannot name itself by title either: its own title ends in "no agent is named"
    // unless another agent bears it too.
    if (agent.id == self) continue;
    const bool by_title = unicode_lower(tool_framework::trim_white_space(agent.title)) == wanted;
    // A member name counts only inside the asking agent's team, so two teams may both have a
    // "tester" without making the name ambiguous.
    const bool by_member = agent.team && (agent.team->lead_agent_id == key || agent.id == key) &&
                           unicode_lower(agent.team->name) == wanted;
    // An agent whose title and member name both match is added once, so it does not count as two
    // candidates. The pointers reach into `agents`, which stays unchanged while they are used.
    if (by_title || by_member) found.push_back(&agent);
  }
  if (found.empty()) {
    return Error{
        fmt::format("no agent is named '{}'; call korvel_list_agents and pass the agent id", q)};
  }
  if (found.size() == 1) return found.front()->id;
  std::string lines;
  for (const proto::AgentInfo* agent : found) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("- {} \"{}\"", json::to_string(agent->id), display_title(*agent));
  }
  // Several matches are never settled by picking one. The error lists each candidate's id and
  // title, so the next call can pass an id, which takes the branch at the top.
  return Error{fmt::format("'{}' names {} agents; pass one of these ids instead:\n{}", q,
                           found.size(), lines)};
}

// The pointer reaches into `agents` and is valid only as long as that vector is neither changed
// nor destroyed; null means the id is not in the list.
const proto::AgentInfo* find_agent(const std::vector<proto::AgentInfo>& agents,
                                   const json::Uuid& id) {
  for (const proto::AgentInfo& agent : agents) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

// The quoted title, or the bare id when the list lacks the agent, which happens for an id that was
// passed directly.
std::string agent_label(const std::vector<proto::AgentInfo>& agents, const json::Uuid& id) {
  const proto::AgentInfo* agent = find_agent(agents, id);
  return agent != nullptr ? "\"" + display_title(*agent) + "\"" : json::to_string(id);
}

// A resolved `agent` argument. The list it was resolved against travels along, so that
// close_teammate can look up the member name without asking the node again.
struct Target {
  json::Uuid id;
  std::string label;
  std::vector<proto::AgentInfo> agents;
};

asio::awaitable<Result<Target>> resolve_agent_argument(
    const tool_framework::Checked<std::string>& agent, const json::Uuid& self,
    node::NodeConnection& connection) {
  // Checked before the list is requested, so a refused argument costs no round trip.
  KORVEL_CO_ASSIGN_OR_RETURN(auto query, tool_framework::judged(agent));
  KORVEL_CO_ASSIGN_OR_RETURN(auto agents, co_await request_agent_list(connection));
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, resolve_agent_query(query, self, agents));
  // Has to be built before the return statement moves `agents` away.
  std::string label = agent_label(agents, id);
  co_return Target{id, std::move(label), std::move(agents)};
}

}  // namespace

namespace agent_messaging {

asio::awaitable<Result<std::string>> list_agents(const ListAgentsArgs& args, const json::Uuid& self,
                                                 node::NodeConnection& connection) {
  const bool team_only = *args.team_only;
  KORVEL_CO_ASSIGN_OR_RETURN(auto agents, co_await request_agent_list(connection));
  co_return list_other_agents_text(self, agents, team_only);
}

asio::awaitable<Result<std::string>> send_to_agent(const SendToAgentArgs& args,
                                                   const json::Uuid& self,
                                                   node::NodeConnection& connection) {
  // The text is checked before the agent is resolved: with both wrong, the caller hears about the
  // text, and the node is not asked.
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, tool_framework::judged(args.text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto target,
                             co_await resolve_agent_argument(args.agent, self, connection));
  const json::Uuid to = target.id;
  ClientMessage::SendAgentFromAgent request{self, to, std::move(text)};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  // The node tells whether the message waits for the end of the current turn or has started one;
  // the caller is to end its own turn in both cases.
  if (reply.queued) {
    co_return fmt::format(
        "Queued for agent {}: it is busy and takes the message when its current turn ends. To get "
        "its answer, call korvel_notify_when_idle on it and end your turn.",
        target.label);
  }
  co_return fmt::format(
      "Delivered to agent {}; its agent is working on it now. To get its answer, call "
      "korvel_notify_when_idle on it and end your turn.",
      target.label);
}

asio::awaitable<Result<std::string>> notify_when_idle(const NotifyWhenIdleArgs& args,
                                                      const json::Uuid& self,
                                                      node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto target,
                             co_await resolve_agent_argument(args.agent, self, connection));
  const json::Uuid watched = target.id;
  ClientMessage::NotifyWhenAgentIdle request{self, watched};
  // Only success or failure matters here; the content of the reply is not used. The watched
  // agent's answer comes later, as a message of its own.
  KORVEL_CO_TRY(co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  co_return fmt::format(
      "Watching agent {}. Its last reply arrives here as a new message when it finishes its turn. "
      "End your turn now; do not poll.",
      target.label);
}

asio::awaitable<Result<std::string>> read_agent(const ReadAgentArgs& args, const json::Uuid& self,
                                                node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto turns_wanted, tool_framework::judged(args.last_n));
  const auto last_n = static_cast<std::uint32_t>(turns_wanted);
  KORVEL_CO_ASSIGN_OR_RETURN(auto target,
                             co_await resolve_agent_argument(args.agent, self, connection));
  const json::Uuid read = target.id;
  ClientMessage::ReadAgentTail request{read, last_n};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  const auto& turns = reply.turns;
  if (turns.empty()) co_return fmt::format("Chat {} has no messages yet.", target.label);
  // The heading counts the turns received, not those asked for: asking for 10 of a chat that has 3
  // gives "Last 3 turns".
  std::string out =
      fmt::format("Last {} turns of agent {}, oldest first:\n", turns.size(), target.label);
  for (const proto::AgentTailTurn& turn : turns) {
    // Any role but "user" is shown as the agent. A "user" turn with a sender title was written by
    // another agent, and is labelled so that it is not taken for the person's own words.
    std::string who = "agent";
    if (turn.role == "user") {
      who =
          turn.from_agent_title ? "message from agent \"" + *turn.from_agent_title + "\"" : "user";
    }
    const std::string when = turn.at ? " (" + utc_minutes(*turn.at) + ")" : "";
    out += fmt::format("\n### {}{}\n{}\n", who, when, turn.text);
  }
  co_return out;
}

asio::awaitable<Result<std::string>> spawn_agent(const SpawnAgentArgs& args, const json::Uuid& self,
                                                 node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  KORVEL_CO_ASSIGN_OR_RETURN(auto prompt, tool_framework::judged(args.prompt));
  std::optional<proto::AgentProvider> provider;
  // A provider left out stays empty in the request. One that is given has to match a word exactly,
  // so "Claude" with a capital is refused instead of being treated as left out.
  if (auto given = tool_framework::given(args.provider)) {
    static constexpr std::pair<std::string_view, proto::AgentProvider> kProviders[] = {
        {"claude", proto::AgentProvider::Claude},
        {"codex", proto::AgentProvider::Codex},
        {"opencode", proto::AgentProvider::OpenCode},
        {"openrouter", proto::AgentProvider::OpenRouter}};
    for (const auto& [word, value] : kProviders) {
      if (*given == word) provider = value;
    }
    if (!provider) {
      co_return Error{
          fmt::format("provider '{}' is not one of claude, codex, opencode, openrouter", *given),
          fmt::format("unknown variant `{}`, expected one of `claude`, `codex`, `opencode`, "
                      "`openrouter`",
                      *given)};
    }
  }
  const bool worktree = *args.worktree;
  // The new member of this agent's team, its name in any letter case.
  ClientMessage::SpawnTeammateAgent request{};
  request.lead_agent_id = self;
  // Copied, not moved as the prompt is, because the closing sentence names the teammate twice.
  request.name = name;
  request.role = tool_framework::given(args.role);
  request.provider = provider;
  request.model = tool_framework::given(args.model);
  request.prompt = std::move(prompt);
  request.worktree = worktree;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  co_return fmt::format(
      "Teammate \"{}\" started as agent {} in {}; its first task is on its way. To get its answer, "
      "call korvel_notify_when_idle with agent \"{}\" and end your turn.",
      name, json::to_string(reply.agent.id), worktree ? "its own git worktree" : "your folder",
      name);
}

asio::awaitable<Result<std::string>> close_teammate(const CloseTeammateArgs& args,
                                                    const json::Uuid& self,
                                                    node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto target,
                             co_await resolve_agent_argument(args.agent, self, connection));
  const json::Uuid closed = target.id;
  // The member name comes from the list fetched before the closing request. An agent that is
  // missing there, or has no team record, is named by its id instead.
  const proto::AgentInfo* known = find_agent(target.agents, closed);
  const std::string member =
      known != nullptr && known->team ? known->team->name : json::to_string(closed);
  ClientMessage::CloseTeammateAgent request{self, closed};
  KORVEL_CO_TRY(co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  co_return fmt::format("Teammate \"{}\" (agent {}) is closed and has left the team.", member,
                        json::to_string(closed));
}

}  // namespace agent_messaging

}  // namespace korvel::mcp
