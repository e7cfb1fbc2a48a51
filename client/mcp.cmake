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

# The rules the tool servers share with `korvel`'s commands, each in a small module of its feature
# below both, built for size as the tool servers they came from: the schedule text of a task
# (tasks/), the texts of the knowledge notes (knowledge/), and the factory's requests, file and
# share operations on a node connection (factory/node/), which `korvel factory` runs too.
file(GLOB task_rule_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tasks/*.cpp)
add_library(korvel_task_rules STATIC ${task_rule_sources})
target_include_directories(korvel_task_rules PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_task_rules PUBLIC korvel_core korvel_protocol)

file(GLOB knowledge_text_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/knowledge/*.cpp)
add_library(korvel_knowledge_text STATIC ${knowledge_text_sources})
target_include_directories(korvel_knowledge_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_knowledge_text PUBLIC korvel_tool_framework korvel_core
                      korvel_protocol)

file(GLOB factory_node_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/factory/node/*.cpp)
add_library(korvel_factory_node STATIC ${factory_node_sources})
target_include_directories(korvel_factory_node PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_factory_node PUBLIC korvel_factory korvel_tool_framework
                      korvel_connect korvel_core korvel_protocol)

foreach(shared_rules korvel_task_rules korvel_knowledge_text korvel_factory_node)
  target_compile_options(${shared_rules} PRIVATE -Os)
endforeach()

# The tool families (mcp/tools/): one source per declaration file, or a folder for a large family,
# each with its argument readers and helpers beside it; the catalogue of `korvel mcp` composed from
# them; the assistant's tools.
file(GLOB agent_tool_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/mcp/tools/*/*.cpp)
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
file(GLOB mcp_server_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mcp/server/*.cpp)
add_library(korvel_mcp_servers STATIC ${mcp_server_sources})
target_include_directories(korvel_mcp_servers PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_mcp_servers PUBLIC korvel_agent_tools korvel_tool_framework
                      korvel_core korvel_protocol)
