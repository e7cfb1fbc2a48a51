#pragma once

// The value of an `agents` command line.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/command.h"
#include "client/cli/matches.h"
#include "protocol/json/uuid.h"

namespace korvel::cli {
namespace agents {

using json::Uuid;

// The scope of an operation; what an absent field stands for is the handler's choice.
struct Target {
  std::optional<Uuid> project;
  std::optional<Uuid> node;
  std::optional<std::string> user;
};

struct Tools {
  bool json = false;
};
struct Users {
  std::optional<Uuid> node;
  bool json = false;
};
struct Status {
  Target target;
  bool json = false;
};
struct Render {
  Target target;
  std::optional<std::string> tool;
};
struct Apply {
  Target target;
  std::optional<std::vector<std::string>> only;  // absent when "--only" was not given
  bool docs_only = false;
  bool overwrite = false;
  bool json = false;
};
struct Prune {
  Target target;
  bool apply = false;
};
struct VarsSet {
  std::string name;
  std::string value;
  std::optional<Uuid> node;
};
struct VarsUnset {
  std::string name;
  std::optional<Uuid> node;
};
using VarsCommand = std::variant<VarsSet, VarsUnset>;
struct Vars {
  std::optional<VarsCommand> command;  // absent: show the variables
};

}  // namespace agents

using AgentsCommand = std::variant<agents::Tools, agents::Users, agents::Status, agents::Render,
                                   agents::Apply, agents::Prune, agents::Vars>;

Command add_agents_subcommands(Command agents);
// Appends the three Target options to a subcommand.
Command add_target_args(Command subcommand);

ReadResult<AgentsCommand> agents_command_from_matches(Matches& matches);
ReadResult<agents::VarsCommand> agents_vars_command_from_matches(Matches& matches);

}  // namespace korvel::cli
