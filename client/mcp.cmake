# The agent tools of korvel's tool servers: their rows, "tools/list" entries and typed argument
# readers, generated from the declarations in mcp/declarations/ (one file per tool family).
include(${CMAKE_SOURCE_DIR}/tools/schemagen/commandgen.cmake)
# Each family's file gives its rows, listing, typed argument readers, the declaration of every
# tool's handler and the routes to them; servers.kc composes a server's catalogue from families.
set(agent_tools_generated)
file(GLOB tool_families CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mcp/declarations/*.kc)
foreach(declaration ${tool_families})
  get_filename_component(family ${declaration} NAME_WE)
  set(family_generated client/mcp/gen/${family}_tools.h client/mcp/gen/${family}_tools.cpp)
  korvel_generate_commands(tools ${family} "${declaration}" "${family_generated}")
  list(APPEND agent_tools_generated ${family_generated})
endforeach()
set(korvel_server_generated client/mcp/gen/korvel_server.h client/mcp/gen/korvel_server.cpp)
korvel_generate_commands(server korvel "${CMAKE_CURRENT_LIST_DIR}/mcp/servers.kc"
                         "${korvel_server_generated}")
list(TRANSFORM agent_tools_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)
list(TRANSFORM korvel_server_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)

add_library(korvel_agent_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mcp/local_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/task_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/time_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/time_results.cpp
  ${agent_tools_generated})
target_include_directories(korvel_agent_tools PUBLIC ${CMAKE_SOURCE_DIR}
                           ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(korvel_agent_tools PUBLIC korvel_tool_framework korvel_core korvel_protocol
                      korvel_settings)

# The tool servers over standard input and output: the shared loop, the result text rules, and
# the agent-context, team and report servers with their tool handlers, the factory tools among
# them (their share and file operations are shared with `korvel factory`).
add_library(korvel_mcp_servers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_context_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_context_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_list_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/agent_messaging_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/assistant_diagnostics_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/assistant_forge_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/assistant_local_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/assistant_record_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/assistant_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_board_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_card_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_file_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_file_share_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_project_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_share_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_team_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_tool_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/factory_users_tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/jsonrpc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/knowledge_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/knowledge_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/korvel_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/report_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/session_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/session_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/settings_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/settings_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/stdio_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/stdio_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/task_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/team_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/time_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_list_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tool_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/workspace_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/workspace_tools.cpp
  ${korvel_server_generated})
target_link_libraries(korvel_mcp_servers PUBLIC korvel_agent_tools korvel_factory korvel_connect
                      korvel_reports korvel_workspaces korvel_docs korvel_cli
                      korvel_change_text PRIVATE korvel_toml)
