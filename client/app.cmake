# The program entry of korvel and its command dispatch: environment, logging, the connected road,
# and the commands wired in this build.
add_library(korvel_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app/async_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/banner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/connected.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/connection_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/daemon_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/display_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/error_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/identity_show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/local_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/logging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/not_available.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/session_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app/update_check.cpp)
target_include_directories(korvel_app PUBLIC ${CMAKE_SOURCE_DIR})
# toml++ only for reading the local node's config.toml token, inside daemon_token.cpp.
target_link_libraries(korvel_app
  PUBLIC korvel_cli korvel_connect korvel_settings korvel_session_commands
  PRIVATE korvel_toml)
