// The `agents` subcommands: the saved agent configuration (instructions, skills, subagents and
// commands of the coding-agent tools) as rendered per node and account, and its variables.

#include <array>
#include <string>

#include "client/cli/agents.h"

namespace korvel::cli {
namespace {

// Builds the argument tree of the `agents` command and turns parsed matches back into typed
// AgentsCommand values. The two halves are tied together only by strings: the ids and subcommand
// names set in the builders are the ones the readers ask for, so a rename has to be made on both
// sides. add_agents_subcommands fills the tree, and agents_command_from_matches hands the matches
// to the reader listed in kAgentsReaders. `vars` goes one level deeper, through read_vars and
// kVarsReaders.
Arg json_flag() {
  return Arg{.id = "json", .action = ArgAction::SetTrue};
}

// The uuid kind belongs with the json::Uuid type that the readers request under "node"; change one
// and the other has to follow.
Arg node_option(std::string_view help = "") {
  return Arg{.id = "node", .kind = kinds::uuid(), .help = std::string(help)};
}

Arg set_flag(std::string id, std::string_view help) {
  return Arg{.id = std::move(id), .action = ArgAction::SetTrue, .help = std::string(help)};
}

// `vars` may also be given alone: read_vars accepts matches that name neither `set` nor `unset`.
Command vars_command() {
  return Command{
      .name = "vars",
      .about = "Show or change template variables",
      .subcommands = {
          Command{
              .name = "set",
              .about = "Set a variable, cluster-wide or for one node",
              .args = {Arg{.id = "name", .positional = true, .required = true},
                       Arg{.id = "value", .positional = true, .required = true}, node_option()}},
          Command{.name = "unset",
                  .about = "Remove a variable, cluster-wide or one node's override",
                  .args = {Arg{.id = "name", .positional = true, .required = true}, node_option()}},
      }};
}

// Reads the three ids that add_target_args declares, so it fits only subcommands built with that
// function. It works on the caller's FieldReader instead of making its own, which leaves one
// reader, and one finish call, for the whole command.
agents::Target read_target(FieldReader& r) {
  return agents::Target{r.optional<json::Uuid>("project"), r.optional<json::Uuid>("node"),
                        r.optional<std::string>("user")};
}

ReadResult<AgentsCommand> read_tools(Matches& m) {
  FieldReader r(m);
  agents::Tools value{r.flag("json")};
  return r.finish(AgentsCommand(value));
}

ReadResult<AgentsCommand> read_users(Matches& m) {
  FieldReader r(m);
  agents::Users value{r.optional<json::Uuid>("node"), r.flag("json")};
  return r.finish(AgentsCommand(value));
}

// Braced initialisers run left to right, so the target is read before `json`, and finish comes
// after the last field has been requested.
ReadResult<AgentsCommand> read_status(Matches& m) {
  FieldReader r(m);
  agents::Status value{read_target(r), r.flag("json")};
  return r.finish(AgentsCommand(std::move(value)));
}

ReadResult<AgentsCommand> read_render(Matches& m) {
  FieldReader r(m);
  agents::Render value{read_target(r), r.optional<std::string>("tool")};
  return r.finish(AgentsCommand(std::move(value)));
}

// The values are matched to the fields of Apply by position. The three flags stand side by side,
// so swapping two of them still compiles but changes what the command does. `only` uses
// optional_list, which keeps "not given" apart from a list of tools.
ReadResult<AgentsCommand> read_apply(Matches& m) {
  FieldReader r(m);
  agents::Apply value{read_target(r), r.optional_list<std::string>("only"), r.flag("docs_only"),
                      r.flag("overwrite"), r.flag("json")};
  return r.finish(AgentsCommand(std::move(value)));
}

// `apply` is here the flag of `prune`, not the subcommand of that name. It is off unless given,
// which leaves `prune` a listing.
ReadResult<AgentsCommand> read_prune(Matches& m) {
  FieldReader r(m);
  agents::Prune value{read_target(r), r.flag("apply")};
  return r.finish(AgentsCommand(std::move(value)));
}

// The name is checked before the nested read so that a bare `vars` succeeds: the nested command
// then keeps its default-constructed state. With `set` or `unset`, an error from the nested reader
// is passed up as the error of this one.
ReadResult<AgentsCommand> read_vars(Matches& m) {
  agents::Vars value;
  if (m.subcommand_name == "set" || m.subcommand_name == "unset") {
    auto command = agents_vars_command_from_matches(m);
    if (!command) return std::move(command.error());
    value.command = std::move(*command);
  }
  return AgentsCommand(std::move(value));
}

// Each name must equal the one given to the subcommand in add_agents_subcommands or vars_command.
// The size is written out: an eighth entry fails to compile until it is raised, while a size
// larger than the list would leave blank entries at the end.
constexpr std::array<SubcommandReader<AgentsCommand>, 7> kAgentsReaders{{
    {"tools", read_tools},
    {"users", read_users},
    {"status", read_status},
    {"render", read_render},
    {"apply", read_apply},
    {"prune", read_prune},
    {"vars", read_vars},
}};

// An absent `node` stays an empty optional, which stands for a cluster-wide variable; an id limits
// the change to that node.
ReadResult<agents::VarsCommand> read_vars_set(Matches& m) {
  FieldReader r(m);
  agents::VarsSet value{r.required<std::string>("name"), r.required<std::string>("value"),
                        r.optional<json::Uuid>("node")};
  return r.finish(agents::VarsCommand(std::move(value)));
}

ReadResult<agents::VarsCommand> read_vars_unset(Matches& m) {
  FieldReader r(m);
  agents::VarsUnset value{r.required<std::string>("name"), r.optional<json::Uuid>("node")};
  return r.finish(agents::VarsCommand(std::move(value)));
}

// read_vars tests these same two names before it gets here. A new entry also has to be added to
// that condition, or its command would be read as a bare `vars`.
constexpr std::array<SubcommandReader<agents::VarsCommand>, 2> kVarsReaders{{
    {"set", read_vars_set},
    {"unset", read_vars_unset},
}};

}  // namespace

// Appends to the arguments the subcommand already has, then returns it. The callers below push
// their own options afterwards, so project, node and user come first in `status`, `render`,
// `apply` and `prune`.
Command add_target_args(Command subcommand) {
  subcommand.args.push_back(Arg{.id = "project",
                                .kind = kinds::uuid(),
                                .help = "Project id for project scope (default: user scope)"});
  subcommand.args.push_back(node_option("Node id (default: the node this command connects to)"));
  subcommand.args.push_back(
      Arg{.id = "user", .help = "OS account for user scope (default: the node's session account)"});
  return subcommand;
}

Command add_agents_subcommands(Command agents) {
  agents.subcommands.push_back(Command{.name = "tools",
                                       .about = "List the supported tools and what each can hold",
                                       .args = {json_flag()}});
  agents.subcommands.push_back(
      Command{.name = "users",
              .about = "List the OS accounts a node can write agent configuration for",
              .args = {node_option(), json_flag()}});

  Command status = add_target_args(
      Command{.name = "status",
              .about = "Compare the saved version, rendered for this node and account, with disk"});
  status.args.push_back(json_flag());
  agents.subcommands.push_back(std::move(status));

  Command render = add_target_args(
      Command{.name = "render",
              .about = "Print the instruction files as they would be written on this node"});
  render.args.push_back(Arg{.id = "tool", .help = "Only this tool (claude, codex, gemini, ...)"});
  agents.subcommands.push_back(std::move(render));

  Command apply = add_target_args(Command{
      .name = "apply", .about = "Write the saved instructions and tracked assets to a node"});
  // Append together with the comma delimiter lets `--only claude,codex` and two separate `--only`
  // options build the same list of two keys.
  apply.args.push_back(Arg{.id = "only",
                           .action = ArgAction::Append,
                           .delimiter = ',',
                           .help = "Only these instruction targets (comma separated tool keys)"});
  apply.args.push_back(set_flag("docs_only", "Skip skills, subagents and commands"));
  apply.args.push_back(set_flag("overwrite", "Replace files that were edited on the node"));
  apply.args.push_back(json_flag());
  agents.subcommands.push_back(std::move(apply));

  Command prune = add_target_args(Command{
      .name = "prune",
      .about = "List files Korvel wrote that nothing renders any more; `--apply` deletes them"});
  prune.args.push_back(Arg{.id = "apply", .action = ArgAction::SetTrue});
  agents.subcommands.push_back(std::move(prune));

  agents.subcommands.push_back(vars_command());
  return agents;
}

ReadResult<AgentsCommand> agents_command_from_matches(Matches& matches) {
  return read_subcommand<AgentsCommand>(matches, std::span(kAgentsReaders));
}

ReadResult<agents::VarsCommand> agents_vars_command_from_matches(Matches& matches) {
  return read_subcommand<agents::VarsCommand>(matches, std::span(kVarsReaders));
}

}  // namespace korvel::cli
