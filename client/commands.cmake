# The handlers of korvel's commands (client/commands), one library a folder. The command compiler
# declares every handler from the declarations (cli.cmake); the program entry (main.cmake) calls
# them through the dispatch it writes.
#
# The top folder: the groups of one source each (agents, cluster, github, plugins, sessions,
# tasks, team, workspaces), the contexts a handler runs in, and the helpers several groups share:
# node requests and questions (command_steps), the product's variables, the session output stream
# and its texts, column and table texts, and running the agent tools from a command (tool_runs;
# the handlers of the commands over one tool are written by the command compiler).
set(commands_sources
  ${CMAKE_CURRENT_LIST_DIR}/commands/agents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/claude_processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/cluster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/cluster_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/column_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/command_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/github.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/github_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/plugin_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/plugins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/product_variables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/stream_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/task_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/team.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/team_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tool_runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/workspaces.cpp)
add_library(korvel_commands STATIC ${commands_sources})
target_include_directories(korvel_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_commands
  PUBLIC korvel_connect korvel_cli korvel_settings korvel_protocol korvel_platform korvel_update
         korvel_config_history korvel_install korvel_change_text korvel_factory korvel_workspaces
         korvel_reports korvel_mcp_servers korvel_docs)

# A large group is a folder of its own, a source per sub-group: the agent-facing commands (docs,
# guide, lessons, the agent hooks of `internal`, `korvel tool`, `agent-cli` and the tool servers),
# the credentials (watch tokens, profiles, pairing, identities), the factory, the node of this
# machine (version, install, local-node, daemon, cert, doctor), a project's files and git state,
# and the work groups (logs, node, history, report, notes, time, settings).
add_library(korvel_agent_facing_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/display_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/hook_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/internal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/knowledge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/servers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/tool.cpp
  ${cli_tool_commands}_agent_facing.cpp)
target_link_libraries(korvel_agent_facing_commands PUBLIC korvel_commands)
add_library(korvel_credentials_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/identity_show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/pairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/pairing_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/watch_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/credentials/watch_tokens.cpp)
target_link_libraries(korvel_credentials_commands PUBLIC korvel_commands)
add_library(korvel_factory_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/builders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/people.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/project.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/share_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/factory/team.cpp)
target_link_libraries(korvel_factory_commands PUBLIC korvel_commands)
add_library(korvel_local_node_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/cert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/daemon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/doctor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/doctor_node_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/install.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/local_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/local_node/node_link.cpp)
target_link_libraries(korvel_local_node_commands PUBLIC korvel_commands)
add_library(korvel_project_files_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/project_files/file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/project_files/git.cpp)
target_link_libraries(korvel_project_files_commands PUBLIC korvel_commands)
add_library(korvel_work_groups_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/history_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/logs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/trust_zones.cpp
  ${cli_tool_commands}_work_groups.cpp)
target_link_libraries(korvel_work_groups_commands PUBLIC korvel_commands)

# The commands over the agent tools and the reports spend their time waiting on the node and the
# agent, not in their own code: built for size.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/commands/tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/task_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tool_runs.cpp
  ${cli_tool_commands}_agent_facing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/knowledge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/report.cpp
  ${cli_tool_commands}_work_groups.cpp
  PROPERTIES COMPILE_OPTIONS -Os)
