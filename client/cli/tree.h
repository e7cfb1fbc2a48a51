#pragma once

// The declarations of the top-level commands, one builder and one reader per command, grouped
// in files by what the commands are about. The root (tree_root.cpp) puts them in order.

#include <initializer_list>
#include <string_view>

#include "client/cli/cli.h"
#include "client/cli/command.h"
#include "client/cli/matches.h"

namespace korvel::cli::tree {

// Sessions and terminals (tree_sessions.cpp).
Command new_command();
Command ls_command();
Command send_command();
Command attach_command();
Command kill_command();
Command adopt_command();
Command ps_command();
Command open_command();
Command tag_command();
Command export_command();
ReadResult<CliCommand> read_new(Matches& m);
ReadResult<CliCommand> read_ls(Matches& m);
ReadResult<CliCommand> read_send(Matches& m);
ReadResult<CliCommand> read_attach(Matches& m);
ReadResult<CliCommand> read_kill(Matches& m);
ReadResult<CliCommand> read_adopt(Matches& m);
ReadResult<CliCommand> read_ps(Matches& m);
ReadResult<CliCommand> read_open(Matches& m);
ReadResult<CliCommand> read_tag(Matches& m);
ReadResult<CliCommand> read_export(Matches& m);

// The node on this machine (tree_local_node.cpp).
Command version_command();
Command install_command();
Command local_node_command();
Command daemon_command();
Command cert_command();
Command doctor_command();
ReadResult<CliCommand> read_version(Matches& m);
ReadResult<CliCommand> read_install(Matches& m);
ReadResult<CliCommand> read_local_node(Matches& m);
ReadResult<CliCommand> read_daemon(Matches& m);
ReadResult<CliCommand> read_cert(Matches& m);
ReadResult<CliCommand> read_doctor(Matches& m);

// Updates and the cluster (tree_cluster.cpp).
Command cluster_status_command();
Command rename_node_command();
Command update_command();
Command update_node_command();
Command discover_command();
Command clients_command();
ReadResult<CliCommand> read_cluster_status(Matches& m);
ReadResult<CliCommand> read_rename_node(Matches& m);
ReadResult<CliCommand> read_update(Matches& m);
ReadResult<CliCommand> read_update_node(Matches& m);
ReadResult<CliCommand> read_discover(Matches& m);
ReadResult<CliCommand> read_clients(Matches& m);

// Credentials and trust (tree_credentials.cpp).
Command watch_token_command();
Command profile_command();
Command pairing_command();
Command identity_command();
ReadResult<CliCommand> read_watch_token(Matches& m);
ReadResult<CliCommand> read_profile(Matches& m);
ReadResult<CliCommand> read_pairing(Matches& m);
ReadResult<CliCommand> read_identity(Matches& m);

// Guide, documentation and what agents use (tree_agent_facing.cpp).
Command guide_command();
Command docs_command();
Command agent_command();
Command internal_command();
Command mcp_command();
Command agent_cli_command();
Command tool_command();
Command lessons_command();
Command agents_command();
ReadResult<CliCommand> read_guide(Matches& m);
ReadResult<CliCommand> read_docs(Matches& m);
ReadResult<CliCommand> read_agent(Matches& m);
ReadResult<CliCommand> read_internal(Matches& m);
ReadResult<CliCommand> read_mcp(Matches& m);
ReadResult<CliCommand> read_agent_cli(Matches& m);
ReadResult<CliCommand> read_tool(Matches& m);
ReadResult<CliCommand> read_lessons(Matches& m);
ReadResult<CliCommand> read_agents(Matches& m);

// Work tracking, workspaces and integrations (tree_work_groups.cpp).
Command team_command();
Command logs_command();
Command plugin_command();
Command factory_command();
Command github_command();
Command node_command();
Command workspace_command();
Command history_command();
Command task_command();
Command report_command();
Command notes_command();
Command time_command();
Command settings_command();
Command file_command();
Command git_command();
ReadResult<CliCommand> read_team(Matches& m);
ReadResult<CliCommand> read_logs(Matches& m);
ReadResult<CliCommand> read_plugin(Matches& m);
ReadResult<CliCommand> read_factory(Matches& m);
ReadResult<CliCommand> read_github(Matches& m);
ReadResult<CliCommand> read_node(Matches& m);
ReadResult<CliCommand> read_workspace(Matches& m);
ReadResult<CliCommand> read_history(Matches& m);
ReadResult<CliCommand> read_task(Matches& m);
ReadResult<CliCommand> read_report(Matches& m);
ReadResult<CliCommand> read_notes(Matches& m);
ReadResult<CliCommand> read_time(Matches& m);
ReadResult<CliCommand> read_settings(Matches& m);
ReadResult<CliCommand> read_file(Matches& m);
ReadResult<CliCommand> read_git(Matches& m);

// Groups whose subcommands this build accepts without reading them (tree_work_groups.cpp): each
// named subcommand takes every further word as typed.
Command add_unread_subcommands(Command group, std::initializer_list<std::string_view> names);
ReadResult<UnreadGroupCommand> read_unread_group(Matches& m);

// Wraps a group reader's value into its top-level variant.
template <class Top, class Value>
ReadResult<CliCommand> wrap(ReadResult<Value> value) {
  if (!value) return std::move(value.error());
  return CliCommand(Top{std::move(*value)});
}

}  // namespace korvel::cli::tree
