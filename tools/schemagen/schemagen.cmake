# korvel_generate_schema(<files variable> <comment> [--index] [PROGRAMS <lists>...]): runs the
# schema compiler over protocol/schema/*.ks and the programs' lists of the messages they carry
# whenever one of them or the compiler changes, and sets the variable to the files it writes
# under ${CMAKE_BINARY_DIR}/generated. Which files those are (a large family is split into
# several sources) is asked of the compiler itself; a change to the schema or the compiler
# configures again. With --index, the type index of the developer tools is written instead of
# the protocol code.
include_guard(GLOBAL)

function(korvel_generate_schema files_variable comment)
  cmake_parse_arguments(G "" "" "PROGRAMS" ${ARGN})
  set(options ${G_UNPARSED_ARGUMENTS})
  foreach(program ${G_PROGRAMS})
    list(APPEND options --program ${program})
  endforeach()
  file(GLOB schema_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/protocol/schema/*.ks)
  file(GLOB compiler_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/schemagen/*.py)
  set(generated_dir ${CMAKE_BINARY_DIR}/generated)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/schemagen/schemagen.py --list ${options}
            ${generated_dir} ${schema_files}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE listing_status)
  if(NOT listing_status EQUAL 0)
    message(FATAL_ERROR "the protocol schema does not compile")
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
