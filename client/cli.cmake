# The command line of korvel: a generic declarative parser and the command tree declared with it.
add_library(korvel_cli STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cli/command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/help.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/matches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_agent_facing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_agents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_cluster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_credentials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_local_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_root.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_shared_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_team.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/tree_work_groups.cpp)
target_include_directories(korvel_cli PUBLIC ${CMAKE_SOURCE_DIR})
# UUID values are the protocol's own type, so parsed ids go into messages unchanged.
target_link_libraries(korvel_cli PUBLIC korvel_util korvel_protocol)
