# The agent tools of korvel's tool servers: their rows, "tools/list" entries and typed argument
# readers, generated from the declarations in mcp/declarations/ (one file per tool family).
include(${CMAKE_SOURCE_DIR}/tools/schemagen/commandgen.cmake)
# Each family's file gives its rows, listing, typed argument readers, the declaration of every
# tool's handler and the routes to them, and the handlers of the tools bound to a step of the
# family's source (FAMILY_binders.inc, which that source includes); servers.kc composes a
# server's catalogue from families.
set(agent_tools_generated)
file(GLOB tool_families CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mcp/declarations/*.kc)
foreach(declaration ${tool_families})
  get_filename_component(family ${declaration} NAME_WE)
  set(family_generated client/mcp/gen/${family}_tools.h client/mcp/gen/${family}_tools.cpp
                       client/mcp/gen/${family}_binders.inc)
  korvel_generate_commands(tools ${family} "${declaration}" "${family_generated}")
  list(APPEND agent_tools_generated ${family_generated})
endforeach()
set(korvel_server_generated client/mcp/gen/korvel_server.h client/mcp/gen/korvel_server.cpp)
korvel_generate_commands(server korvel "${CMAKE_CURRENT_LIST_DIR}/mcp/servers.kc"
                         "${korvel_server_generated}")
list(TRANSFORM agent_tools_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)
list(TRANSFORM korvel_server_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)

# The rules the tool servers share with `korvel`'s commands, each in a small module of its feature
# below both, built for size as the tool servers they came from: the schedule text of a task
# (tasks/), the texts of the knowledge notes (knowledge/), and the factory's requests, file and
# share operations on a node connection (factory/node/), which `korvel factory` runs too.
set(task_rule_sources
  ${CMAKE_CURRENT_LIST_DIR}/tasks/schedule.cpp)
add_library(korvel_task_rules STATIC ${task_rule_sources})
target_include_directories(korvel_task_rules PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_task_rules PUBLIC korvel_core korvel_protocol)

set(knowledge_text_sources
  ${CMAKE_CURRENT_LIST_DIR}/knowledge/knowledge_text.cpp)
add_library(korvel_knowledge_text STATIC ${knowledge_text_sources})
target_include_directories(korvel_knowledge_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_knowledge_text PUBLIC korvel_tool_framework korvel_core
                      korvel_protocol)

set(factory_node_sources
  ${CMAKE_CURRENT_LIST_DIR}/factory/node/factory_file_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/node/factory_file_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/node/factory_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/node/factory_share_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factory/node/factory_share_ops.cpp)
add_library(korvel_factory_node STATIC ${factory_node_sources})
target_include_directories(korvel_factory_node PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_factory_node PUBLIC korvel_factory korvel_tool_framework
                      korvel_connect korvel_core korvel_protocol)

foreach(shared_rules korvel_task_rules korvel_knowledge_text korvel_factory_node)
  target_compile_options(${shared_rules} PRIVATE -Os)
endforeach()

# The tool families (mcp/tools/): one source per declaration file, or a folder for a large family,
# each with its argument readers and helpers beside it; the assistant's tools.
set(agent_tool_sources
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/agent_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory_project.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory_share.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/knowledge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/session_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/settings_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/task_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/task_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/task_list_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/task_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/team.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/team_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/workspace_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/agent_context/agent_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/agent_context/agent_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/agent_context/agent_context_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/agent_context/agent_list_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/agent_context/agent_messaging_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/assistant/assistant_diagnostics_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/assistant/assistant_forge_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/assistant/assistant_local_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/assistant/assistant_record_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/assistant/assistant_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/assistant/factory_users_tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory/factory_board_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory/factory_card_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory/factory_team_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/factory/factory_tool_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/time/local_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/time/time_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/time/time_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/time/time_tools.cpp)
add_library(korvel_agent_tools STATIC ${agent_tool_sources} ${agent_tools_generated}
            ${korvel_server_generated})
target_include_directories(korvel_agent_tools PUBLIC ${CMAKE_SOURCE_DIR}
                           ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(korvel_agent_tools PUBLIC korvel_tool_framework korvel_task_rules
                      korvel_knowledge_text korvel_factory_node korvel_core
                      korvel_protocol korvel_settings korvel_factory korvel_connect korvel_reports
                      korvel_workspaces korvel_docs korvel_cli korvel_change_text
                      PRIVATE korvel_toml)

# The tool servers over standard input and output (mcp/server/): the JSON-RPC line loop and the
# four servers, `korvel mcp`, `agent mcp`, `team mcp` and `report mcp`, each a catalogue of the
# tool families and the call that routes to them.
set(mcp_server_sources
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/agent_context_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/jsonrpc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/korvel_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/korvel_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/report_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/stdio_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/stdio_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mcp/server/team_server.cpp)
add_library(korvel_mcp_servers STATIC ${mcp_server_sources})
target_include_directories(korvel_mcp_servers PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_mcp_servers PUBLIC korvel_agent_tools korvel_tool_framework
                      korvel_core korvel_protocol)
