#include "client/commands/team_values.h"

#include <fmt/format.h>

#include "client/commands/product_variables.h"

namespace korvel::commands {

namespace {

template <class Kind>
proto::TeamAgent with_model(const std::optional<std::vector<std::string>>& args,
                            const std::optional<std::string>& model) {
  Kind kind{};
  kind.args = args;
  kind.model = model;
  return proto::TeamAgent{std::move(kind)};
}

std::string trimmed_lower(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

proto::TeamAgent build_team_agent(cli::TeamAgentKind kind, const std::optional<std::string>& model,
                                  const std::optional<std::string>& custom_command,
                                  const std::vector<std::string>& args) {
  std::optional<std::vector<std::string>> extra;
  if (!args.empty()) extra = args;
  using T = proto::TeamAgent;
  switch (kind) {
    case cli::TeamAgentKind::Claude:
      return with_model<T::Claude>(extra, model);
    case cli::TeamAgentKind::Codex:
      return with_model<T::Codex>(extra, model);
    case cli::TeamAgentKind::Opencode:
      return with_model<T::OpenCode>(extra, model);
    case cli::TeamAgentKind::Openrouter:
      return with_model<T::OpenRouter>(extra, model);
    case cli::TeamAgentKind::Copilot:
      return with_model<T::Copilot>(extra, model);
    case cli::TeamAgentKind::Llama:
      return with_model<T::Llama>(extra, model);
    case cli::TeamAgentKind::Custom:
      break;
  }
  return T{T::Custom{custom_command.value_or(""), extra}};
}

std::string_view team_agent_kind_name(const proto::TeamAgent& agent) {
  static constexpr std::string_view kNames[] = {"claude",  "codex", "opencode", "openrouter",
                                                "copilot", "llama", "custom"};
  return kNames[agent.value.index()];
}

std::optional<proto::ModelTier> model_tier_from_word(std::string_view word) {
  const std::string w = trimmed_lower(word);
  if (w == "fast" || w == "cheap" || w == "small") return proto::ModelTier::Fast;
  if (w == "balanced" || w == "medium" || w == "default") return proto::ModelTier::Balanced;
  if (w == "deep" || w == "max" || w == "large" || w == "smart") return proto::ModelTier::Deep;
  return std::nullopt;
}

std::optional<proto::TeamPermissionMode> permission_mode_from_word(std::string_view word) {
  if (word == "bypass") return proto::TeamPermissionMode::Bypass;
  if (word == "plan") return proto::TeamPermissionMode::Plan;
  if (word == "accept_edits" || word == "accept-edits" || word == "acceptEdits") {
    return proto::TeamPermissionMode::AcceptEdits;
  }
  return std::nullopt;
}

std::optional<proto::TeamOrigin> team_origin_from_env() {
  if (auto agent = reports::read_env_uuid("AGENT_ID")) {
    return proto::TeamOrigin{proto::TeamOrigin::Agent{*agent}};
  }
  if (auto session = reports::read_env_uuid("SESSION_ID")) {
    return proto::TeamOrigin{proto::TeamOrigin::Session{*session}};
  }
  return std::nullopt;
}

Result<std::optional<std::string>> team_delivery_report(
    const std::optional<json::Uuid>& to, const std::vector<json::Uuid>& undelivered) {
  if (undelivered.empty()) return std::optional<std::string>();
  std::string ids;
  for (const auto& id : undelivered) {
    if (!ids.empty()) ids += ", ";
    ids += json::to_string(id);
  }
  if (to) return Error{"message was not delivered to " + ids};
  return std::optional<std::string>(
      fmt::format("warning: not delivered to {} member(s): {}", undelivered.size(), ids));
}

}  // namespace korvel::commands
