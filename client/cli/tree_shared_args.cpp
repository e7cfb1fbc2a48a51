// Declarations that other groups include: the membership subcommands of `node members` and
// the agent flags of scheduled-task commands.

#include <array>
#include <string>

#include "client/cli/shared_args.h"

namespace korvel::cli {
namespace {

// The reader half of `admit`. It looks fields up by the ids that add_node_members_subcommands
// declares, so "node" and "identity" must be spelled alike in both places. These are plain
// strings, and the compiler can't notice a mismatch.
ReadResult<NodeMembersCommand> read_admit(Matches& m) {
  FieldReader r(m);
  // Braced initializers run left to right and fill Admit by position. Both fields are strings, so
  // swapping the two reads would still compile and would put the identity where the node id
  // belongs.
  node_members::Admit value{r.required<std::string>("node"), r.required<std::string>("identity")};
  return r.finish(NodeMembersCommand(std::move(value)));
}

ReadResult<NodeMembersCommand> read_revoke(Matches& m) {
  FieldReader r(m);
  // `yes` is a plain flag, so this step just passes on whether confirmation was waived. It does no
  // asking itself.
  node_members::Revoke value{r.required<std::string>("identity"), r.flag("yes")};
  return r.finish(NodeMembersCommand(std::move(value)));
}

// Maps each subcommand name to its reader. A name must equal the `.name` pushed in
// add_node_members_subcommands, and a third entry needs the 2 raised or the initializer won't
// compile.
constexpr std::array<SubcommandReader<NodeMembersCommand>, 2> kMembersReaders{{
    {"admit", read_admit},
    {"revoke", read_revoke},
}};

}  // namespace

// Takes the group by value, appends to whatever subcommands it already has and hands it back, so
// callers must use the returned Command.
Command add_node_members_subcommands(Command members) {
  members.subcommands.push_back(Command{
      .name = "admit",
      .about = "Admit a node set up by hand (not adopted): its identity key may then hold peer "
               "links as that node. Signed by the connected node and gossiped to every member",
      .args = {
          Arg{.id = "node",
              .positional = true,
              .required = true,
              .help = "The node's id (UUID), as `korvel cluster-status` or its `config.toml` "
                      "shows it"},
          Arg{.id = "identity",
              .positional = true,
              .required = true,
              .help = "The node's identity, 64 hex characters (`korvel identity show` on it)"},
      }});
  members.subcommands.push_back(Command{
      .name = "revoke",
      .about = "Revoke an identity key, whichever node holds it: its links close, every member "
               "refuses it, and the cluster token is rotated among the remaining members. "
               "Removing the node in the app also drops its roster entry, sessions and projects",
      .args = {
          Arg{.id = "identity",
              .positional = true,
              .required = true,
              .help = "The identity to revoke, 64 hex characters"},
          Arg{.id = "yes",
              .action = ArgAction::SetTrue,
              .help = "Revoke without asking for confirmation"},
      }});
  return members;
}

// Counterpart of add_node_members_subcommands: read_subcommand gets the matches and the table, and
// the reader listed under a name builds the typed command.
ReadResult<NodeMembersCommand> node_members_command_from_matches(Matches& matches) {
  return read_subcommand<NodeMembersCommand>(matches, std::span(kMembersReaders));
}

// Adds the agent flags to a scheduled-task command owned by the caller. `command_id` must be the
// id of that command's shell-command argument, because the prompt is declared as conflicting with
// it.
Command add_agent_task_args(Command task_command, std::string_view command_id) {
  task_command.args.push_back(
      Arg{.id = "prompt",
          .help = "Run an agent turn with this prompt instead of a shell command. Each run is an "
                  "agent on the task's node that you can open and continue. Needs the "
                  "`tasks.agent_executor` flag",
          .conflicts_with = {std::string(command_id)}});
  // The help names claude as the default, but no `.defaults` is set, so an omitted agent reads as
  // empty and the consumer has to choose.
  task_command.args.push_back(Arg{.id = "agent",
                                  .kind = choice_kind<TaskAgentKind>(),
                                  .help = "Agent CLI for --prompt [default: claude]"});
  task_command.args.push_back(
      Arg{.id = "model", .help = "Model for --prompt; the provider's default when omitted"});
  task_command.args.push_back(
      Arg{.id = "effort",
          .help = "Reasoning effort for --prompt; the provider's default when omitted"});
  task_command.args.push_back(
      Arg{.id = "continue_agent",
          .action = ArgAction::SetTrue,
          .help = "Send each run into the previous run's agent, so the agent keeps its context. "
                  "Without it every run starts a new agent"});
  return task_command;
}

// Reads back just the five arguments added by add_agent_task_args. The shell command behind
// `command_id` is not among them, so the caller reads that one itself.
ReadResult<AgentTaskArgs> agent_task_args_from_matches(Matches& matches) {
  FieldReader r(matches);
  AgentTaskArgs value{r.optional<std::string>("prompt"), r.optional<TaskAgentKind>("agent"),
                      r.optional<std::string>("model"), r.optional<std::string>("effort"),
                      r.flag("continue_agent")};
  return r.finish(std::move(value));
}

}  // namespace korvel::cli
