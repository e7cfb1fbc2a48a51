# The agent tool framework: a tool's row and table, the typed reading of its arguments, the
# context a handler runs in, the node connection and request step of one call, the text every
# tool answers with and the compact listing of a catalogue. The tool families (mcp.cmake) and the
# factory's rules build on it.
set(tool_framework_sources
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_list_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_text.cpp)
add_library(korvel_tool_framework STATIC ${tool_framework_sources})
target_include_directories(korvel_tool_framework PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_tool_framework PUBLIC korvel_core korvel_protocol korvel_settings
                      korvel_connect)
# Its calls wait on the node, as the tool servers it serves do: built for size, as they are.
target_compile_options(korvel_tool_framework PRIVATE -Os)
