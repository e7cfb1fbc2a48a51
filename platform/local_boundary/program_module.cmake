# A module built beside the programs and loaded at run time (platform/local_boundary/program_module.h): it
# exports the symbols its version script names and nothing else, and it must be complete, except
# with the sanitizers, whose runtimes are the program's.
function(korvel_program_module target version_script)
  add_library(${target} MODULE ${ARGN})
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
  if(NOT KORVEL_FUZZ AND NOT KORVEL_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    LINK_DEPENDS ${version_script})
endfunction()
