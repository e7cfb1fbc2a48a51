// The groups through which a user or an agent works with the node's data and integrations:
// teams, logs, plugins, the factory, GitHub, node trust, workspaces, change history, tasks,
// reports, notes, time tracking, app settings, project files and git.

#include <string>

#include "client/cli/tree.h"

namespace korvel::cli::tree {
namespace {

// Gives the shared raw reading the type of a particular top-level group. Top can't be deduced from
// the argument, so callers name it, and it is the only thing that separates, say, `git status`
// from `plugin status`.
template <class Top>
ReadResult<CliCommand> read_unread_as(Matches& m) {
  return wrap<Top>(read_unread_group(m));
}

}  // namespace

// Declares subcommands by name alone. Their arguments are not interpreted but collected as text,
// so checking them is left to whoever receives the UnreadGroupCommand. The parameter hides the
// `group` function used further down, so that function can't be called in here.
Command add_unread_subcommands(Command group, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // One hidden positional takes the rest of the line. `min_values = 0` lets a subcommand stand
    // alone, as in `korvel git status`, and "args" is the id that read_unread_group looks up.
    group.subcommands.push_back(Command{.name = std::string(name),
                                        .args = {Arg{.id = "args",
                                                     .action = ArgAction::Append,
                                                     .positional = true,
                                                     .multiple = true,
                                                     .raw_trailing = true,
                                                     .min_values = 0,
                                                     .hidden = true}}});
  }
  return group;
}

// Reduces a group to the chosen name and its words: `korvel file mv a b` becomes "mv" with the
// list "a", "b". The name remains a string, so a new entry in a group's name list needs no new
// reader.
ReadResult<UnreadGroupCommand> read_unread_group(Matches& m) {
  auto chosen = m.take_subcommand();
  // This check has to precede any use of `chosen`, since a group called without a subcommand
  // leaves it empty. The user gets an error instead of a read through an empty value.
  if (!chosen) return missing_subcommand_error();
  // Reads from the subcommand's own matches and not from `m`, because "args" is declared on the
  // subcommand.
  FieldReader r(chosen->second);
  // Moving the name out leaves `chosen->second` untouched, so the reader can still fetch the list
  // afterwards.
  UnreadGroupCommand value{std::move(chosen->first), r.list<std::string>("args")};
  return r.finish(std::move(value));
}

// The one group here with fully declared subcommands. The others list names through
// add_unread_subcommands, so their arguments have no types, help or conflict rules at this level.
Command team_command() {
  return group(add_team_subcommands(Command{
      .name = "team",
      .about = "Manage agent teams (list, inspect, delete)",
      .after_help = "Agent manual: `korvel guide teams`.",
  }));
}

Command logs_command() {
  // Kept in a constant because the short text is used twice, as `.about` and as the opening
  // argument of long_description. Editing it here changes both.
  constexpr std::string_view about =
      "Fetch diagnostic logs from the daemon, or from a connected Korvel app";
  return group(add_unread_subcommands(
      Command{.name = "logs",
              .about = std::string(about),
              .long_about = long_description(
                  about,
                  "`korvel logs daemon` returns the daemon's own log; with `--node <id>` it "
                  "forwards the request to a specific cluster peer. `korvel logs app` and `korvel "
                  "logs frontend` ask a specific app client (returned by `korvel clients ls`) for "
                  "its back-end log (`app`) or its front-end diagnostics buffer (`frontend`). "
                  "`korvel logs perf` starts, stops or reads its performance recorder.")},
      {"daemon", "app", "frontend", "perf"}));
}

Command plugin_command() {
  return group(add_unread_subcommands(
      Command{.name = "plugin",
              .about = "Manage user plugins (views, hooks, agent tools and commands)"},
      {"ls", "inspect", "install", "update", "rm", "enable", "disable", "status", "logs", "view",
       "run"}));
}

// `team` in this list is a subcommand of factory and has nothing to do with the typed group from
// team_command; it arrives as a plain name with raw words.
Command factory_command() {
  return group(add_unread_subcommands(
      Command{.name = "factory",
              .about = "The factory board: list projects, show a board, add, edit and move cards, "
                       "and the company teams"},
      {"projects", "project", "board", "goal", "card", "step", "users", "team", "share", "files"}));
}

Command github_command() {
  return group(add_unread_subcommands(
      Command{.name = "github", .about = "GitHub accounts, and a factory account's GitHub App"},
      {"accounts", "account", "app"}));
}

// `members` is read as raw text in this group. `korvel node members admit X Y` yields the name
// "members" and the words "admit", "X", "Y", not a NodeMembersCommand.
Command node_command() {
  return group(add_unread_subcommands(
      Command{.name = "node",
              .about = "Node trust settings: which nodes may control a node, and trust zones"},
      {"controllers", "zones", "members", "rotate-token"}));
}

// The alias belongs to the group, so `korvel project ls` and `korvel workspace ls` share one
// declaration. Removing it would break scripts that use the old name.
Command workspace_command() {
  return group(add_unread_subcommands(
      Command{.name = "workspace",
              .about = "Manage workspaces (folders on a node with their sessions and saved "
                       "layouts). `korvel project` is the old name and still works",
              .aliases = {"project"}},
      {"ls", "open", "layouts", "new", "get", "update", "rm", "import", "clone"}));
}

Command history_command() {
  return group(add_unread_subcommands(
      Command{.name = "history",
              .about = "Change history of the cluster's nodes: config versions and edits or "
                       "deletions of projects, tasks, workspaces, teams, SSH connections and "
                       "nodes. List, show as a diff, restore; `config`, `restore-config` and "
                       "`restore-db` work offline from the local files"},
      {"list", "show", "restore", "config", "restore-config", "restore-db"}));
}

// `new` and `update` take their flags as raw words here, so the prompt and agent options of
// add_agent_task_args are not checked by this declaration.
Command task_command() {
  return group(add_unread_subcommands(Command{.name = "task",
                                              .about = "Manage scheduled tasks",
                                              .after_help = "Agent manual: `korvel guide tasks`."},
                                      {"ls", "new", "get", "update", "move", "move-abort", "rm",
                                       "cancel", "trigger", "pause", "resume"}));
}

// A top-level command, distinct from `korvel team report`: this one posts to the Reports feed,
// while the other records a worker's result for its team.
Command report_command() {
  return group(add_unread_subcommands(
      Command{
          .name = "report",
          .about = "Post results to the Reports feed (text, charts, images, files). Inside a "
                   "scheduled task the report links to its run automatically",
          .after_help = "Agent manual: `korvel guide reports`. MCP install: `korvel guide mcp`."},
      {"post", "update", "attach", "ls", "mcp"}));
}

Command notes_command() {
  return group(add_unread_subcommands(
      Command{.name = "notes",
              .about = "The Notes vault from a shell: list, search, read, write, move and delete "
                       "notes (the `korvel mcp` notes tools as commands)"},
      {"vaults", "ls", "search", "read", "write", "mv", "rm"}));
}

Command time_command() {
  return group(add_unread_subcommands(
      Command{.name = "time",
              .about = "Time tracking from a shell: the timer, entries with explicit times and "
                       "time projects (the `korvel mcp` time tools as commands)"},
      {"status", "start", "stop", "ls", "add", "edit", "rm", "project"}));
}

Command settings_command() {
  return group(add_unread_subcommands(
      Command{.name = "settings",
              .about = "App settings from a shell: list, read, change and remove the settings "
                       "every Korvel app on this cluster uses (the `korvel mcp` settings tools as "
                       "commands)"},
      {"ls", "get", "set", "unset"}));
}

Command file_command() {
  return group(add_unread_subcommands(
      Command{.name = "file", .about = "Manage files inside a project's working directory"},
      {"ls", "read", "write", "touch", "mkdir", "mv", "cp", "rm"}));
}

Command git_command() {
  return group(add_unread_subcommands(
      Command{.name = "git", .about = "Run git operations on a project's repository"},
      {"repos", "status", "diff", "stage", "unstage", "commit", "pull", "push"}));
}

// Does not go through read_unread_as, because the team group has typed readers. Using the raw path
// would look for an "args" field that the team subcommands don't declare as trailing text.
ReadResult<CliCommand> read_team(Matches& m) {
  return wrap<commands::Team>(team_command_from_matches(m));
}

// This and the readers below differ only in the type they name. A reader paired with the wrong
// type would still compile and would send the words to another group's handler.
ReadResult<CliCommand> read_logs(Matches& m) {
  return read_unread_as<commands::Logs>(m);
}
ReadResult<CliCommand> read_plugin(Matches& m) {
  return read_unread_as<commands::Plugin>(m);
}
ReadResult<CliCommand> read_factory(Matches& m) {
  return read_unread_as<commands::Factory>(m);
}
ReadResult<CliCommand> read_github(Matches& m) {
  return read_unread_as<commands::Github>(m);
}
ReadResult<CliCommand> read_node(Matches& m) {
  return read_unread_as<commands::Node>(m);
}
ReadResult<CliCommand> read_workspace(Matches& m) {
  return read_unread_as<commands::Workspace>(m);
}
ReadResult<CliCommand> read_history(Matches& m) {
  return read_unread_as<commands::History>(m);
}
ReadResult<CliCommand> read_task(Matches& m) {
  return read_unread_as<commands::Task>(m);
}
ReadResult<CliCommand> read_report(Matches& m) {
  return read_unread_as<commands::Report>(m);
}
ReadResult<CliCommand> read_notes(Matches& m) {
  return read_unread_as<commands::Notes>(m);
}
ReadResult<CliCommand> read_time(Matches& m) {
  return read_unread_as<commands::Time>(m);
}
ReadResult<CliCommand> read_settings(Matches& m) {
  return read_unread_as<commands::Settings>(m);
}
ReadResult<CliCommand> read_file(Matches& m) {
  return read_unread_as<commands::File>(m);
}
ReadResult<CliCommand> read_git(Matches& m) {
  return read_unread_as<commands::Git>(m);
}

}  // namespace korvel::cli::tree
