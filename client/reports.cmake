# Reports: the requests that post, update, attach and list them, and their texts, shared by the
# report commands and the report tool server.
add_library(korvel_reports STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reports/report_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reports/report_text.cpp)
target_include_directories(korvel_reports PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_reports PUBLIC korvel_connect korvel_protocol)
