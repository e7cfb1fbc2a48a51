# The program entry of korvel (client/main): start, the asynchronous main, environment and
# logging, the error report, the reaches a command runs on (local, connected, endpoint), and the
# dispatch the command compiler writes from the declarations (cli.cmake) to the handlers
# (commands.cmake).
set(entry_sources
  ${CMAKE_CURRENT_LIST_DIR}/main/async_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/banner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/connected.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/connection_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/daemon_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/endpoint_reach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/error_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/logging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/not_available.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/reaches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main/update_check.cpp)
list(REMOVE_ITEM entry_sources ${CMAKE_CURRENT_LIST_DIR}/main/main.cpp)
add_library(korvel_entry STATIC ${entry_sources} ${cli_dispatch_generated})
target_include_directories(korvel_entry PUBLIC ${CMAKE_SOURCE_DIR})
# toml++ only for reading the local node's config.toml token, inside daemon_token.cpp.
target_link_libraries(korvel_entry
  PUBLIC korvel_cli korvel_connect korvel_settings korvel_commands korvel_agent_facing_commands
         korvel_credentials_commands korvel_factory_commands korvel_local_node_commands
         korvel_project_files_commands korvel_work_groups_commands korvel_mcp_servers
         korvel_update
  PRIVATE korvel_toml)
