# The command line's side of a node connection: where its pins and the local node's endpoint come
# from, and its record of known node identities, around the node client's handshake.
add_library(korvel_connect STATIC
  ${CMAKE_CURRENT_LIST_DIR}/connect/pins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect/connect.cpp)
target_link_libraries(korvel_connect PUBLIC korvel_node korvel_settings korvel_protocol korvel_core korvel_identity korvel_http)
