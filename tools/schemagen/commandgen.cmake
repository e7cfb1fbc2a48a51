# korvel_generate_commands(<mode> <name> <declarations> <outputs>): runs the command compiler over
# the declarations (.kc) of one table whenever one of them or the compiler changes. The outputs
# go under ${CMAKE_BINARY_DIR}/generated, at the paths <outputs> name relative to it.
include_guard(GLOBAL)

function(korvel_generate_commands mode name declarations outputs)
  file(GLOB compiler_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/schemagen/*.py)
  set(arguments ${mode})
  if(NOT mode STREQUAL "cli")
    list(APPEND arguments ${name})
  endif()
  list(TRANSFORM outputs PREPEND ${CMAKE_BINARY_DIR}/generated/)
  if(mode STREQUAL "tools" OR mode STREQUAL "desktop" OR mode STREQUAL "desktop_reference"
     OR mode STREQUAL "plugins")
    # Tool and desktop parameters take the protocol's declared types.
    file(GLOB schema_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/protocol/schema/*.ks)
    list(APPEND declarations ${schema_files})
  endif()
  if(mode STREQUAL "desktop_reference")
    # The events a node's reply comes as, by the names the desktop's routes give them.
    file(GLOB route_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/connection/declarations/*.ke)
    list(APPEND declarations ${route_files})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/schemagen/commandgen.py ${arguments}
            ${CMAKE_BINARY_DIR}/generated ${declarations}
    DEPENDS ${declarations} ${compiler_sources}
    COMMENT "Generating the ${name} commands from their declarations"
    VERBATIM)
endfunction()
