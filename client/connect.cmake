# The command line's side of a node connection.
add_library(korvel_connect STATIC
  ${CMAKE_CURRENT_LIST_DIR}/connect/pins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/deadline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/connection_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/incoming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/node_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/reply_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/taken_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/connect.cpp)
target_link_libraries(korvel_connect PUBLIC korvel_net korvel_settings korvel_protocol korvel_core korvel_identity korvel_http)
