#pragma once

// The closed sets of names that some arguments accept. A set's order is the order help lists it
// in; a text matches a member only when it equals the member's name exactly.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/value.h"

namespace korvel::cli {

enum class TeamAgentKind { Claude, Codex, Opencode, Openrouter, Copilot, Llama, Custom };
enum class GuideTopic { Setup, Sessions, Teams, Tasks, Reports, Projects, Mcp, All };
enum class TaskAgentKind { Claude, Codex, Opencode };
enum class ReportAgentProvider { Claude, Codex };
enum class ReportLevel { Info, Success, Warning, Error };

struct SetMember {
  std::string_view name;
  std::string_view help;
};

// ValueSet<E> names the set behind enum E and lists its members in the enum's order.
template <class E>
struct ValueSet;

template <>
struct ValueSet<TeamAgentKind> {
  static constexpr std::string_view name = "TeamAgentKind";
  static constexpr std::array<SetMember, 7> members{{{"claude", ""},
                                                     {"codex", ""},
                                                     {"opencode", ""},
                                                     {"openrouter", ""},
                                                     {"copilot", ""},
                                                     {"llama", ""},
                                                     {"custom", ""}}};
};

template <>
struct ValueSet<GuideTopic> {
  static constexpr std::string_view name = "GuideTopic";
  static constexpr std::array<SetMember, 8> members{{
      {"setup", "Connect to a daemon: profiles, tokens, env vars, TLS, clusters"},
      {"sessions", "Start, brief and stop agent sessions without flooding your context"},
      {"teams", "Lead a team of workers and collect bounded results"},
      {"tasks", "Schedule commands (cron, interval, once) and read their runs"},
      {"reports", "Post results (markdown, charts, files) to the Reports feed"},
      {"projects", "Read/write project files and run git on any node"},
      {"mcp", "Install Korvel MCP servers into Claude Code, Codex and other agents"},
      {"all", "Every topic at once"},
  }};
};

template <>
struct ValueSet<TaskAgentKind> {
  static constexpr std::string_view name = "TaskAgentKind";
  static constexpr std::array<SetMember, 3> members{
      {{"claude", ""}, {"codex", ""}, {"opencode", ""}}};
};

template <>
struct ValueSet<ReportAgentProvider> {
  static constexpr std::string_view name = "ReportAgentProvider";
  static constexpr std::array<SetMember, 2> members{{{"claude", ""}, {"codex", ""}}};
};

template <>
struct ValueSet<ReportLevel> {
  static constexpr std::string_view name = "ReportLevel";
  static constexpr std::array<SetMember, 4> members{
      {{"info", ""}, {"success", ""}, {"warning", ""}, {"error", ""}}};
};

template <class E>
concept NamedValueSet = requires {
  ValueSet<E>::members;
};

// The identity of a set: the address of its member table.
template <NamedValueSet E>
const void* value_set_identity() {
  return ValueSet<E>::members.data();
}

// The value kind whose members are the set's, in the set's order.
template <NamedValueSet E>
ValueKind choice_kind() {
  std::vector<PossibleValue> members;
  for (const auto& member : ValueSet<E>::members) {
    members.push_back(PossibleValue{std::string(member.name), std::string(member.help)});
  }
  return kinds::choice(value_set_identity<E>(), std::string(ValueSet<E>::name), std::move(members));
}

// A member's text form: its name as listed.
template <NamedValueSet E>
std::string_view to_string(E member) {
  return ValueSet<E>::members[static_cast<std::size_t>(member)].name;
}

}  // namespace korvel::cli
