/*
 * Turns the session's environment and the words of a call into checked values: who is calling,
 * which sessions a list names, and which worker an assignment wants. Each reader gives back either
 * a complete value or an Error holding the text for the caller, so no half-read choice gets out.
 * Nothing here talks to the node. The bodies of TeamCall put the values into their requests, and
 * read_team_context has to succeed before a TeamCall can be built.
 */
#include "client/mcp/families/team_args.h"

#include <fmt/format.h>

#include "client/mcp/families/agent_context/agent_context_tools.h"
#include "client/tool_framework/tool_args.h"
#include "core/product_env.h"
#include "core/text_case.h"
#include "platform/product_environment.h"
#include "protocol/codec/entry.h"

namespace korvel::mcp {

Result<TeamContext> read_team_context() {
  const auto team = env_uuid("TEAM_ID");
  if (!team) {
    return Error{
        "KORVEL_TEAM_ID/OLMET_TEAM_ID is not set - this tool only works inside a Korvel team "
        "session"};
  }
  const auto session = env_uuid("SESSION_ID");
  if (!session) {
    return Error{
        "KORVEL_SESSION_ID/OLMET_SESSION_ID is not set - this tool only works inside a Korvel "
        "team session"};
  }
  // Unlike the two ids, a missing role is no error: the caller then counts as a worker.
  auto role = env::read_prefixed("TEAM_ROLE");
  return TeamContext{role ? std::move(*role) : "worker", *team, *session};
}

Result<std::optional<std::vector<json::Uuid>>> session_ids_of(
    const tool_framework::Checked<std::optional<std::vector<std::string>>>& ids,
    std::string_view name) {
  if (!ids) return Error{ids.error().message};
  // A list left out and an empty list stay distinct: the first gives no value, the second a value
  // holding an empty vector.
  if (!*ids) return std::optional<std::vector<json::Uuid>>();
  std::vector<json::Uuid> out;
  for (const std::string& text : **ids) {
    auto id = json::parse_uuid(tool_framework::trim_white_space(text));
    if (!id) {
      // The entry is quoted as JSON and untrimmed, so stray spaces show: for `worker_session_ids`
      // and the text abc the message reads 'worker_session_ids' entry "abc" is not a session id
      // (UUID).
      return Error{fmt::format("'{}' entry {} is not a session id (UUID)", name,
                               json::to_compact(json::Value(text)))};
    }
    out.push_back(*id);
  }
  return std::optional<std::vector<json::Uuid>>(std::move(out));
}

Result<WorkerChoice> read_worker_choice(const WorkerWords& words) {
  WorkerChoice choice;
  choice.name = words.name;
  const auto& agent = words.agent;
  const auto& model = words.model;
  // A model without an agent means claude, as the default below shows. With neither given, the
  // agent stays empty and the request carries no preference.
  if (agent || model) {
    const std::string kind = agent ? *agent : "claude";
    if (kind == "claude") {
      choice.agent = proto::TeamAgent{proto::TeamAgent::Claude{std::nullopt, model}};
    } else if (kind == "codex") {
      choice.agent = proto::TeamAgent{proto::TeamAgent::Codex{std::nullopt, model}};
    } else if (kind == "opencode") {
      choice.agent = proto::TeamAgent{proto::TeamAgent::OpenCode{std::nullopt, model}};
    } else if (kind == "openrouter") {
      choice.agent = proto::TeamAgent{proto::TeamAgent::OpenRouter{std::nullopt, model}};
    } else {
      return Error{fmt::format(
          "unknown agent '{}' (expected claude, codex, opencode, or openrouter)", kind)};
    }
  }
  choice.role = words.role;
  if (const auto& tier = words.tier) {
    // Tiers are matched after trimming and lowering, so " Deep " is accepted. Agent and permission
    // mode are compared exactly, so "Codex" or "Plan" is refused.
    const std::string word = ascii_lower(tool_framework::trim_white_space(*tier));
    if (word == "fast" || word == "cheap" || word == "small") {
      choice.tier = proto::ModelTier::Fast;
    } else if (word == "balanced" || word == "medium" || word == "default") {
      choice.tier = proto::ModelTier::Balanced;
    } else if (word == "deep" || word == "max" || word == "large" || word == "smart") {
      choice.tier = proto::ModelTier::Deep;
    } else {
      return Error{fmt::format("unknown tier '{}' (expected fast, balanced, or deep)", *tier)};
    }
  }
  if (const auto& mode = words.permission_mode) {
    if (*mode == "bypass") {
      choice.permission_mode = proto::TeamPermissionMode::Bypass;
    } else if (*mode == "acceptEdits" || *mode == "accept_edits" || *mode == "accept-edits") {
      choice.permission_mode = proto::TeamPermissionMode::AcceptEdits;
    } else if (*mode == "plan") {
      choice.permission_mode = proto::TeamPermissionMode::Plan;
    } else {
      return Error{fmt::format(
          "unknown permission_mode '{}' (expected bypass, accept_edits, or plan)", *mode)};
    }
  }
  return choice;
}

}  // namespace korvel::mcp
