#pragma once

// Declarations that other groups include: the membership subcommands of `node members`
// and the agent flags of `task new` and `task update`.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/cli/command.h"
#include "client/cli/matches.h"
#include "client/cli/value_sets.h"

namespace korvel::cli {
namespace node_members {

struct Admit {
  std::string node;
  std::string identity;
};
struct Revoke {
  std::string identity;
  bool yes = false;
};

}  // namespace node_members

using NodeMembersCommand = std::variant<node_members::Admit, node_members::Revoke>;

// Appends "admit" and "revoke" to the `node members` command.
Command add_node_members_subcommands(Command members);
ReadResult<NodeMembersCommand> node_members_command_from_matches(Matches& matches);

struct AgentTaskArgs {
  std::optional<std::string> prompt;
  std::optional<TaskAgentKind> agent;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool continue_agent = false;
};

// Appends the agent flags to `task new` or `task update`; "--prompt" may not be given together
// with the including command's shell-command argument `command_id`.
Command add_agent_task_args(Command task_command, std::string_view command_id);
ReadResult<AgentTaskArgs> agent_task_args_from_matches(Matches& matches);

}  // namespace korvel::cli
