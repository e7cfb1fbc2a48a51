# {fmt} for a Windows build: its headers alone (windows_build.cmake stages them), as the
# header-only target the programs link.
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_target_properties(fmt::fmt-header-only PROPERTIES
                        INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1
                        INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_WINDOWS_HEADERS})
endif()
