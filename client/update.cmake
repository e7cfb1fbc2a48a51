# Updating this program and the nodes from signed release manifests (client/update).
add_library(korvel_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update/node_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/self_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/update_source.cpp)
target_include_directories(korvel_update PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_update
  PUBLIC korvel_connect korvel_settings korvel_release korvel_core korvel_identity korvel_http korvel_protocol)

# The configuration history of the node on this machine, its sealed secrets and the offline
# history commands (client/history).
add_library(korvel_config_history STATIC
  ${CMAKE_CURRENT_LIST_DIR}/history/config_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/offline_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/sealed_values.cpp)
target_include_directories(korvel_config_history PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_config_history
  PUBLIC korvel_settings korvel_core korvel_identity korvel_http korvel_release korvel_protocol korvel_toml
  PRIVATE ${NETTLE_STATIC})

# The cluster's change history as text: the listing, node labels and one entry with its diff,
# shared by `korvel history` and the assistant's change-history tools.
add_library(korvel_change_text STATIC ${CMAKE_CURRENT_LIST_DIR}/history/change_text.cpp)
target_include_directories(korvel_change_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_change_text PUBLIC korvel_protocol korvel_core korvel_identity korvel_http)
