# Installing the node daemon on this machine and diagnosing it: the wizard and its pieces
# (client/install), the local node doctor (client/node_doctor) and the doctor's steps over a node
# connection (client/cluster_doctor).
add_library(korvel_install STATIC
  ${CMAKE_CURRENT_LIST_DIR}/install/cert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/daemon_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/local_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/node_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/pairing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/pairing_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/prompts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install/wizard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cluster_doctor/doctor_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cluster_doctor/findings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_doctor/cutover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_doctor/local_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_doctor/old_node_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_doctor/repairs.cpp)
target_include_directories(korvel_install PUBLIC ${CMAKE_SOURCE_DIR})
# The pairing verifier's PBKDF2 comes from the statically linked Nettle the client already has.
target_link_libraries(korvel_install
  PUBLIC korvel_connect korvel_settings korvel_platform korvel_files korvel_core korvel_identity korvel_http korvel_protocol
         korvel_release korvel_update
  PRIVATE korvel_toml ${NETTLE_STATIC})
