# Workspaces: a project's layouts and their slots, opening a layout in waves with each slot's
# readiness, shared by the workspace commands, the workspace tools and the factory.
add_library(korvel_workspaces STATIC
  ${CMAKE_CURRENT_LIST_DIR}/workspaces/workspace_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspaces/slot_readiness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspaces/workspace_open.cpp)
target_include_directories(korvel_workspaces PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_workspaces PUBLIC korvel_connect korvel_protocol)
