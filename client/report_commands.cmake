# The report commands (post, update, attach, ls), over the report requests they share with the
# report tool server (reports.cmake).
add_library(korvel_report_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/commands/report_commands.cpp)
target_include_directories(korvel_report_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_report_commands PUBLIC korvel_reports korvel_connect korvel_cli
                      korvel_protocol)
