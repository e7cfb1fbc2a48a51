# korvel_generate_schema(<files variable> <comment> [--index] [PROGRAMS <lists>...]
#                        [SCHEMA <files>...] [OUT_DIR <dir>] [NAMESPACE <ns>] [HEADER_DIR <dir>]
#                        [ENTRY_NAMESPACE <ns>]): runs the schema compiler over the schema files
# (protocol/schema/*.ks unless SCHEMA names others) and the programs' lists of the messages they
# carry whenever one of them or the compiler changes, and sets the variable to the files it writes
# under OUT_DIR (${CMAKE_BINARY_DIR}/generated unless given). Which files those are (a large
# family is split into several sources) is asked of the compiler itself; a change to the schema
# or the compiler configures again. With --index, the type index of the developer tools is
# written instead of the protocol code. NAMESPACE, HEADER_DIR and ENTRY_NAMESPACE put a second
# schema's code in a namespace and header directory of its own (see schemagen.py).
include_guard(GLOBAL)

function(korvel_generate_schema files_variable comment)
  cmake_parse_arguments(G "" "OUT_DIR;NAMESPACE;HEADER_DIR;ENTRY_NAMESPACE" "PROGRAMS;SCHEMA"
                        ${ARGN})
  set(options ${G_UNPARSED_ARGUMENTS})
  foreach(program ${G_PROGRAMS})
    list(APPEND options --program ${program})
  endforeach()
  foreach(name NAMESPACE HEADER_DIR ENTRY_NAMESPACE)
    if(DEFINED G_${name})
      string(TOLOWER ${name} option)
      string(REPLACE "_" "-" option ${option})
      list(APPEND options --${option} ${G_${name}})
    endif()
  endforeach()
  if(G_SCHEMA)
    set(schema_files ${G_SCHEMA})
  else()
    file(GLOB schema_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/protocol/schema/*.ks)
  endif()
  file(GLOB compiler_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/schemagen/*.py)
  if(G_OUT_DIR)
    set(generated_dir ${G_OUT_DIR})
  else()
    set(generated_dir ${CMAKE_BINARY_DIR}/generated)
  endif()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/schemagen/schemagen.py --list ${options}
            ${generated_dir} ${schema_files}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE listing_status)
  if(NOT listing_status EQUAL 0)
    message(FATAL_ERROR "the schema does not compile: ${schema_files}")
  endif()
  string(REPLACE "\n" ";" files "${listing}")
  list(FILTER files INCLUDE REGEX ".")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${schema_files} ${compiler_sources})
  add_custom_command(
    OUTPUT ${files}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/schemagen/schemagen.py ${options}
            ${generated_dir} ${schema_files}
    DEPENDS ${schema_files} ${G_PROGRAMS} ${compiler_sources}
    COMMENT "${comment}"
    VERBATIM)
  set(${files_variable} ${files} PARENT_SCOPE)
endfunction()
