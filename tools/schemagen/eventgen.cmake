# korvel_generate_event_routes(<files variable> <route files>...): runs the route compiler over the
# desktop's node-message routes (.ke) and the protocol schema whenever one of them or the compiler
# changes, and sets the variable to the files it writes under ${CMAKE_BINARY_DIR}/generated: the
# names of the events, the bodies' declarations and the router.
include_guard(GLOBAL)

function(korvel_generate_event_routes files_variable)
  file(GLOB compiler_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/schemagen/*.py)
  file(GLOB schema_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/protocol/schema/*.ks)
  set(generated_dir ${CMAKE_BINARY_DIR}/generated)
  set(outputs ${generated_dir}/app/api/gen/node_events.h
              ${generated_dir}/app/connection/gen/node_message_routes.h
              ${generated_dir}/app/connection/gen/node_message_routes.cpp)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/schemagen/eventgen.py ${generated_dir}
            ${ARGN} ${schema_files}
    DEPENDS ${ARGN} ${schema_files} ${compiler_sources}
    COMMENT "Generating the node-message router from its routes"
    VERBATIM)
  set(${files_variable} ${outputs} PARENT_SCOPE)
endfunction()
