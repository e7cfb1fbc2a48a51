# The commands that act on one session of a node (new, ls, send, attach, kill, adopt, open, tag,
# export) and the session output stream that send, attach and open run.
add_library(korvel_session_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands/claude_processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/session_text.cpp)
target_include_directories(korvel_session_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_session_commands PUBLIC korvel_connect korvel_cli korvel_protocol korvel_platform)
