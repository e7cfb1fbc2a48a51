# The system libraries a Windows program loads only when it first calls one of their functions
# (delayed loading), so that a command that calls none (`korvel --version`) starts without them
# and what they load in turn (Wine's shell32 brings user32 and gdi32, its iphlpapi dnsapi).
#
# GNU ld for mingw has no /DELAYLOAD: for each library a delay-import archive is made with
# dlltool (--output-delaylib) from the names its import library exports as functions, and joined
# with the members of the import library that name no function (its data, and objects of its
# own such as ws2_32's in6addr_any), so that the archive stands in for the import library whole.
# These archives, in a folder of their own, come first on a program's library path: its "-lNAME"
# finds them. The helper that loads a library at its first call is mingw-w64's
# (__delayLoadHelper2 in libmingwex); a library that cannot be loaded then ends the program with
# the system's error, as a missing one would at its start. ws2_32 is started as it is loaded
# (platform/deferred_winsock_windows.cpp), so that Asio's start of it loads nothing.
include_guard(GLOBAL)

# A plain variable, not a cached one: a build tree configured before a library joined the list
# takes it at its next configure.
set(KORVEL_DELAYED_LIBRARIES shell32 ole32 oleaut32 user32 ws2_32 mswsock iphlpapi bcrypt advapi32)
set(KORVEL_DELAY_IMPORTS ${CMAKE_BINARY_DIR}/delay-imports)

find_program(KORVEL_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)

function(korvel_make_delay_import library)
  set(import "")
  foreach(folder ${CMAKE_FIND_ROOT_PATH} /usr/x86_64-w64-mingw32)
    if(NOT import AND EXISTS ${folder}/lib/lib${library}.a)
      set(import ${folder}/lib/lib${library}.a)
    endif()
  endforeach()
  if(NOT import)
    message(FATAL_ERROR "no import library lib${library}.a of mingw-w64 to delay the loading of")
  endif()
  set(made ${KORVEL_DELAY_IMPORTS}/lib${library}.a)
  if(EXISTS ${made} AND NOT ${import} IS_NEWER_THAN ${made})
    return()
  endif()
  set(work ${KORVEL_DELAY_IMPORTS}/${library})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/kept ${work}/delayed)
  # Each member's defined symbols: "member: address type name".
  execute_process(COMMAND ${CMAKE_NM} -A -g --defined-only ${import}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${CMAKE_NM} could not read ${import}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  # A function's import member defines its thunk ("T name") beside its import ("I __imp_name");
  # a datum's has the import alone.
  set(imports "")
  foreach(line ${lines})
    if(line MATCHES "^[^:]+:([^:]+):[0-9a-f]+ I __imp_(.+)$")
      list(APPEND imports "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(functions "")
  set(function_members "")
  foreach(line ${lines})
    if(line MATCHES "^[^:]+:([^:]+):[0-9a-f]+ T (.+)$")
      list(FIND imports "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}" at)
      if(NOT at EQUAL -1)
        list(APPEND functions ${CMAKE_MATCH_2})
        list(APPEND function_members ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  # The library's file name, as its import members name it.
  execute_process(COMMAND ${KORVEL_DLLTOOL} --identify ${import} OUTPUT_VARIABLE dll
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT functions OR NOT dll)
    message(FATAL_ERROR "${import} names no function of a library to delay the loading of")
  endif()
  list(REMOVE_DUPLICATES functions)
  list(JOIN functions "\n" exports)
  file(WRITE ${work}/${library}.def "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${KORVEL_DLLTOOL} --input-def ${work}/${library}.def
                          --output-delaylib ${work}/delayed.a --dllname ${dll}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dlltool could not make the delay-import library of ${library}")
  endif()
  execute_process(COMMAND ${CMAKE_AR} x ${import} WORKING_DIRECTORY ${work}/kept)
  foreach(member ${function_members})
    file(REMOVE ${work}/kept/${member})
  endforeach()
  execute_process(COMMAND ${CMAKE_AR} x ${work}/delayed.a WORKING_DIRECTORY ${work}/delayed)
  file(GLOB kept ${work}/kept/*)
  file(GLOB delayed ${work}/delayed/*)
  file(REMOVE ${made})
  execute_process(COMMAND ${CMAKE_AR} qcs ${made} ${delayed} ${kept} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the delay-import library of ${library} could not be written")
  endif()
endfunction()

# `target`'s system libraries of KORVEL_DELAYED_LIBRARIES loaded at their first call.
function(korvel_delay_loading target)
  foreach(library ${KORVEL_DELAYED_LIBRARIES})
    korvel_make_delay_import(${library})
  endforeach()
  target_link_options(${target} PRIVATE -L${KORVEL_DELAY_IMPORTS})
  # Winsock too is started at ws2_32's loading, not by Asio's static start before main.
  target_link_libraries(${target} PRIVATE korvel_deferred_winsock delayimp)
endfunction()

# korvel.exe, once the whole tree has defined it.
cmake_language(DEFER CALL korvel_delay_loading korvel)
