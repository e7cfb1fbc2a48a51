# Which system's bodies of the doors a build takes. A door is its header, its rules in a portable
# source beside it, and one body a system, `<door>_<system>.cpp`, that makes that system's calls
# alone. A library names its doors once, by the door's name; the build adds the body of the
# system it builds for, so no list names a system's body by hand and a second system's body is
# a file beside the first, not a second list.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KORVEL_BODY_SYSTEM windows)
else()
  set(KORVEL_BODY_SYSTEM linux)
endif()

# korvel_door_bodies(<target> [FOLDER <folder>] DOORS <door>...)
# Adds to <target> the body of each door for the system the build is for, from <folder> (the
# calling list's own folder by default). A door with no body for that system stops the
# configuration with its name: a build never links a program with a door left out.
function(korvel_door_bodies target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER" "DOORS")
  if(NOT arg_FOLDER)
    set(arg_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(door IN LISTS arg_DOORS)
    set(body ${arg_FOLDER}/${door}_${KORVEL_BODY_SYSTEM}.cpp)
    if(NOT EXISTS ${body})
      message(FATAL_ERROR "the door ${door} has no body for ${KORVEL_BODY_SYSTEM} (${body})")
    endif()
    target_sources(${target} PRIVATE ${body})
  endforeach()
endfunction()
