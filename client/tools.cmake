# The agent tool framework: a tool's row and table, the typed reading of its arguments, and the
# context a handler runs in. The tool families (mcp.cmake) and the factory's rules build on it.
add_library(korvel_tool_framework STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/tool_table.cpp)
target_include_directories(korvel_tool_framework PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_tool_framework PUBLIC korvel_core korvel_protocol korvel_settings)
