# The agent tools of korvel's tool servers: their rows, "tools/list" entries and typed argument
# readers, generated from the declarations in mcp/declarations/ (one file per tool family).
include(${CMAKE_SOURCE_DIR}/tools/schemagen/commandgen.cmake)
set(agent_tools_generated)
foreach(family session agent_context team report)
  set(family_generated client/mcp/gen/${family}_tools.h client/mcp/gen/${family}_tools.cpp)
  korvel_generate_commands(tools ${family} "${CMAKE_CURRENT_LIST_DIR}/mcp/declarations/${family}.kc"
                           "${family_generated}")
  list(APPEND agent_tools_generated ${family_generated})
endforeach()
list(TRANSFORM agent_tools_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)

add_library(korvel_agent_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_table.cpp
  ${agent_tools_generated})
target_include_directories(korvel_agent_tools PUBLIC ${CMAKE_SOURCE_DIR}
                           ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(korvel_agent_tools PUBLIC korvel_util korvel_protocol)

# The tool servers over standard input and output: the shared loop, the result text rules, and
# the agent-context, team and report servers with their tool handlers.
add_library(korvel_mcp_servers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_context_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_context_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_list_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_messaging_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/jsonrpc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/report_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/stdio_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/stdio_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/team_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_text.cpp)
target_link_libraries(korvel_mcp_servers PUBLIC korvel_agent_tools korvel_connect
                      korvel_report_commands)
