# The command line of korvel: a generic declarative parser, and the command tree with the typed
# value of every command generated from the declarations in cli/commands/. The same run writes
# each declaration file's handler declarations and the dispatch to them, which the program entry
# (main.cmake) compiles.
include(${CMAKE_SOURCE_DIR}/tools/schemagen/commandgen.cmake)
file(GLOB cli_declarations CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cli/commands/*.kc)
set(cli_generated client/cli/gen/commands.h client/cli/gen/invocation.h
    client/cli/gen/value_sets.h client/cli/gen/tree_parts.h client/cli/gen/root.cpp)
set(cli_dispatch_generated client/cli/gen/dispatch_parts.h client/cli/gen/dispatch.cpp)
foreach(declaration ${cli_declarations})
  get_filename_component(stem ${declaration} NAME_WE)
  list(APPEND cli_generated client/cli/gen/${stem}.h client/cli/gen/tree_${stem}.cpp)
  list(APPEND cli_dispatch_generated client/cli/gen/handlers_${stem}.h
       client/cli/gen/dispatch_${stem}.cpp)
  # The handlers of the file's commands that run a step beside it, which that source includes.
  list(APPEND cli_dispatch_generated client/cli/gen/${stem}_binders.inc)
  # The handlers of the file's commands over one tool, which its commands library compiles.
  list(APPEND cli_tool_commands_generated client/cli/gen/tool_commands_${stem}.cpp)
endforeach()
korvel_generate_commands(cli command-line "${cli_declarations}"
                         "${cli_generated};${cli_dispatch_generated};${cli_tool_commands_generated}")
list(TRANSFORM cli_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)
list(TRANSFORM cli_dispatch_generated PREPEND ${CMAKE_BINARY_DIR}/generated/)
set(cli_tool_commands ${CMAKE_BINARY_DIR}/generated/client/cli/gen/tool_commands)

add_library(korvel_cli STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cli/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/help.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/matches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/unread_group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/repo_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli/value_rules.cpp
  ${cli_generated})
target_include_directories(korvel_cli PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# UUID values are the protocol's own type, so parsed ids go into messages unchanged.
target_link_libraries(korvel_cli PUBLIC korvel_core korvel_identity korvel_http korvel_protocol)
