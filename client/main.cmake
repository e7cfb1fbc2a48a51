# The program entry of korvel and its command dispatch: environment, logging, the three reaches, and
# the dispatch the command compiler writes from the declarations (cli.cmake).
add_library(korvel_entry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main/async_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/banner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/cert_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/cluster_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/cluster_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/command_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/logs_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/node_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/node_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/trust_zones.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/team_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/team_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/daemon_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/doctor_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/doctor_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/hook_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/install_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/internal_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/local_node_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/connected.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/connection_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/daemon_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/display_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/error_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_board_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_builders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_card_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_people_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_project_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_share_file_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/factory_team_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/logging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/not_available.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/pairing_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/pairing_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/plugin_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/github_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/agents_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/reaches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/tool_servers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/update_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/watch_token_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/watch_tokens.cpp
  ${cli_dispatch_generated})
target_include_directories(korvel_entry PUBLIC ${CMAKE_SOURCE_DIR})
# toml++ only for reading the local node's config.toml token, inside daemon_token.cpp.
target_link_libraries(korvel_entry
  PUBLIC korvel_cli korvel_connect korvel_settings korvel_commands korvel_report_commands
         korvel_install
         korvel_mcp_servers korvel_tool_commands korvel_update
  PRIVATE korvel_toml)
