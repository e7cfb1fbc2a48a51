# The handlers of korvel's commands (client/commands), one library a folder. The command compiler
# declares every handler from the declarations (cli.cmake); the program entry (main.cmake) calls
# them through the dispatch it writes.
#
# The top folder: the groups of one source each (agents, cluster, github, plugins, sessions,
# tasks, team, workspaces), the contexts a handler runs in, and the helpers several groups share:
# node requests and questions (command_steps), the product's variables, the session output stream
# and its texts, column and table texts, and running the agent tools from a command (tool_runs,
# tool_call_builders).
file(GLOB commands_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/commands/*.cpp)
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
set(commands_groups agent_facing credentials factory local_node project_files work_groups)
foreach(group ${commands_groups})
  file(GLOB group_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/commands/${group}/*.cpp)
  add_library(korvel_${group}_commands STATIC ${group_sources})
  target_link_libraries(korvel_${group}_commands PUBLIC korvel_commands)
endforeach()

# The commands over the agent tools and the reports spend their time waiting on the node and the
# agent, not in their own code: built for size.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/commands/tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/task_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tool_call_builders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tool_runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/agent_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/knowledge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/agent_facing/tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/notes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/work_groups/time.cpp
  PROPERTIES COMPILE_OPTIONS -Os)
