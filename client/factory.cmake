# The factory's pure core: name resolution, card tool arguments, card edits, goals, card lists,
# project summaries, project and account settings, GitHub account pickers and the AI teams, over
# what the caller has fetched. Nothing here talks to a node.
add_library(korvel_factory STATIC
  ${CMAKE_CURRENT_LIST_DIR}/factory/agent_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/card_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/card_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/card_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/card_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/card_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/cli_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/file_label.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/github_accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/goals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/new_project.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/node_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/project_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/project_patch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/project_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/project_summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/share_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/stages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/step_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/team_orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/teams.cpp)
target_include_directories(korvel_factory PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# The workspace lookup of a project's link comes from the workspaces.
target_link_libraries(korvel_factory PUBLIC korvel_core korvel_protocol korvel_tool_framework
                      korvel_workspaces)
