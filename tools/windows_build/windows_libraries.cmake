# The TLS and HTTP libraries of the Windows build: GnuTLS (with Nettle and GMP) and libcurl, the
# versions the Linux build links, cross-built by scripts/windows_libraries into a cache outside the
# clone. That script names their folders; a library not built there stops the configuration.
#
# Targets: korvel::windows_sqlite (SQLite, static), korvel::windows_gnutls (GnuTLS, Nettle, GMP, static, with the system libraries they
# call; their headers alone are KORVEL_WINDOWS_GNUTLS_INCLUDE_DIRS), korvel::windows_curl_headers (libcurl's headers: the programs load the DLL when they first
# make a request), and KORVEL_WINDOWS_CURL_DLL, the DLL each program's folder holds.
include_guard(GLOBAL)

execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows_libraries --where
                OUTPUT_VARIABLE where RESULT_VARIABLE not_built ERROR_VARIABLE why)
if(NOT where)
  message(FATAL_ERROR "scripts/windows_libraries --where failed: ${why}")
endif()
string(REPLACE "\n" ";" where "${where}")
foreach(line ${where})
  string(REGEX MATCH "^([a-z]+)=(.*)$" named "${line}")
  set(korvel_windows_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(not_built)
  message(FATAL_ERROR "the Windows build links GnuTLS and libcurl built for Windows in "
                      "${korvel_windows_gnutls} and ${korvel_windows_curl}, not built yet: run "
                      "scripts/setup")
endif()
# Each configuration reads the folders anew: a new version is a new folder.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${korvel_windows_gnutls}/.built ${korvel_windows_curl}/.built
             ${korvel_windows_sqlite}/.built)

set(KORVEL_WINDOWS_GNUTLS_INCLUDE_DIRS
    ${korvel_windows_gnutls}/include ${korvel_windows_nettle}/include ${korvel_windows_gmp}/include)
add_library(korvel_windows_gnutls INTERFACE)
add_library(korvel::windows_gnutls ALIAS korvel_windows_gnutls)
target_include_directories(korvel_windows_gnutls SYSTEM INTERFACE
                           ${KORVEL_WINDOWS_GNUTLS_INCLUDE_DIRS})
target_link_libraries(korvel_windows_gnutls INTERFACE
  ${korvel_windows_gnutls}/lib/libgnutls.a ${korvel_windows_nettle}/lib/libhogweed.a
  ${korvel_windows_nettle}/lib/libnettle.a ${korvel_windows_gmp}/lib/libgmp.a
  atomic advapi32 crypt32 ncrypt bcrypt ws2_32)

# SQLite, static: what folds a node database's journals into its main file.
add_library(korvel_windows_sqlite INTERFACE)
add_library(korvel::windows_sqlite ALIAS korvel_windows_sqlite)
target_include_directories(korvel_windows_sqlite SYSTEM INTERFACE ${korvel_windows_sqlite}/include)
target_link_libraries(korvel_windows_sqlite INTERFACE ${korvel_windows_sqlite}/lib/libsqlite3.a)

add_library(korvel_windows_curl_headers INTERFACE)
add_library(korvel::windows_curl_headers ALIAS korvel_windows_curl_headers)
target_include_directories(korvel_windows_curl_headers SYSTEM INTERFACE
                           ${korvel_windows_curl}/include)
set(KORVEL_WINDOWS_CURL_DLL ${korvel_windows_curl}/bin/libcurl-4.dll)
if(NOT EXISTS ${KORVEL_WINDOWS_CURL_DLL})
  message(FATAL_ERROR "${KORVEL_WINDOWS_CURL_DLL} is missing: remove ${korvel_windows_curl} "
                      "and run scripts/setup")
endif()
# Beside the programs and the test programs, where they load it from.
foreach(folder bin tests)
  file(COPY ${KORVEL_WINDOWS_CURL_DLL} DESTINATION ${CMAKE_BINARY_DIR}/${folder})
endforeach()

# A module built beside the programs and loaded at run time (platform/local_boundary/
# program_module.h): a DLL that exports the symbols its definition file names and nothing else.
function(korvel_windows_program_module target definitions)
  add_library(${target} MODULE ${ARGN} ${definitions})
  set_target_properties(${target} PROPERTIES
    PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin LINK_DEPENDS ${definitions})
endfunction()
