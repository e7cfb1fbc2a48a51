# The agent tools of korvel's tool servers: their rows, "tools/list" entries and typed argument
# readers, generated from the declarations in mcp/declarations/ (one file per tool family).
include(${CMAKE_SOURCE_DIR}/tools/schemagen/commandgen.cmake)
set(session_tools_generated client/mcp/gen/session_tools.h client/mcp/gen/session_tools.cpp)
korvel_generate_commands(tools session "${CMAKE_CURRENT_LIST_DIR}/mcp/declarations/session.kc"
                         "${session_tools_generated}")
list(TRANSFORM session_tools_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)

add_library(korvel_agent_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_table.cpp
  ${session_tools_generated})
target_include_directories(korvel_agent_tools PUBLIC ${CMAKE_SOURCE_DIR}
                           ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(korvel_agent_tools PUBLIC korvel_util korvel_protocol)
