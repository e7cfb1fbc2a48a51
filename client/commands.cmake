# The handlers of the commands that run in this build: on one session of a node (new, ls, send,
# attach, kill, adopt, open, tag, export) with the session output stream they share; over the
# settings files (profile, identity list and forget) or the node's identity (identity show); over
# a project's folder (file, git) and the workspaces and their layouts (workspace). Their
# declarations come from the command compiler (cli.cmake).
add_library(korvel_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/claude_processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/identity_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/identity_show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/profile_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/stream_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/column_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/plugin_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/github_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/project_file_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/git_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/workspace_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/update_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/history_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/history_node_commands.cpp)
target_include_directories(korvel_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_commands
  PUBLIC korvel_connect korvel_cli korvel_settings korvel_protocol korvel_platform korvel_update
         korvel_config_history korvel_install korvel_change_text korvel_factory korvel_workspaces
         korvel_reports)
# The commands over the agent tools and the built-in documentation: `korvel tool`, the notes,
# settings, agent-CLI and time groups, `korvel lessons`, `korvel docs`, `korvel guide`, and `korvel task`,
# which shares the task tools' schedule text and checks.
add_library(korvel_tool_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/knowledge_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/task_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/task_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tool_call_builders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/tool_commands.cpp)
target_include_directories(korvel_tool_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_tool_commands PUBLIC korvel_mcp_servers korvel_docs korvel_cli korvel_commands)
