# The report commands (post, update, attach, ls) and the report requests the report tool server
# shares with them.
add_library(korvel_report_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/report_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/report_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/report_text.cpp)
target_include_directories(korvel_report_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_report_commands PUBLIC korvel_connect korvel_cli korvel_protocol)
