# korvel's own settings files (profiles, known nodes, the local node's access file and update
# settings) and where the node daemon of this machine is installed.

add_library(korvel_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings/config_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/config_dir_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/install_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/known_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/local_daemon_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/machine_label.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/member_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/profiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/update_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/utc_time.cpp)
target_include_directories(korvel_settings PUBLIC ${CMAKE_SOURCE_DIR})
# toml++ stays inside the library's .cpp files.
target_link_libraries(korvel_settings PUBLIC korvel_core korvel_identity korvel_http korvel_files korvel_platform PRIVATE korvel_toml)
