# What a Windows build of the programs takes that a Linux build finds on the system: the
# header-only libraries from their Debian folders, staged alone so that no Linux system header
# comes in with them; GoogleTest built for Windows from Debian's sources; the host build whose
# generators write the sources a Windows build cannot generate itself (its programs are .exe);
# and the wrapper that runs a Windows program of this build under Wine.
include_guard(GLOBAL)

# The Linux build of the same checkout, built first: its Unicode generator writes the tables.
set(KORVEL_HOST_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH
    "The Linux build of this checkout whose generators a Windows build runs")

# The libraries' own folders, as links in a folder of their own; nothing else of /usr/include.
set(KORVEL_SYSTEM_HEADERS /usr/include CACHE PATH "Where Debian keeps the header-only libraries")
set(KORVEL_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
file(REMOVE_RECURSE ${KORVEL_WINDOWS_HEADERS})
file(MAKE_DIRECTORY ${KORVEL_WINDOWS_HEADERS})
# Each in the system's include folder (as tests/portability/windows_compile.py finds them).
foreach(library boost toml++ fmt)
  set(found ${KORVEL_SYSTEM_HEADERS}/${library})
  if(NOT EXISTS ${found})
    message(FATAL_ERROR "the Windows build takes ${library} from ${KORVEL_SYSTEM_HEADERS}, "
                        "where it is missing: run scripts/setup")
  endif()
  file(CREATE_LINK ${found} ${KORVEL_WINDOWS_HEADERS}/${library} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${KORVEL_WINDOWS_HEADERS})
# GnuTLS and libcurl, built for Windows by the set-up.
include(${CMAKE_CURRENT_LIST_DIR}/windows_libraries.cmake)

# find_package() of the header-only libraries finds these stand-ins, which name the staged
# headers; Debian's own configurations name its Linux libraries.
set(fmt_DIR ${CMAKE_CURRENT_LIST_DIR}/packages/fmt CACHE PATH "" FORCE)
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/packages/Boost CACHE PATH "" FORCE)

# Windows 10, the oldest the programs run on (as tests/portability/windows_compile.py has it).
add_compile_definitions(_WIN32_WINNT=0x0A00)
# Every program stands alone: the C++ and C runtimes and the thread library are linked in, so a
# program runs with no DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Wine reads a program's whole file at each start: with its debug information korvel.exe is a
# gigabyte and takes about two seconds to start there, stripped 40 MB. The Windows programs are
# linked without it (a developer debugging one builds it with -DKORVEL_WINDOWS_DEBUG_INFO=ON).
option(KORVEL_WINDOWS_DEBUG_INFO "Keep the debug information in the Windows programs" OFF)
if(NOT KORVEL_WINDOWS_DEBUG_INFO)
  add_link_options(-s)
endif()

# The system libraries korvel.exe loads at their first call alone, and its file laid out so that
# Wine maps it rather than reads it.
include(${CMAKE_CURRENT_LIST_DIR}/delay_loading.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mapped_image.cmake)

# GoogleTest for Windows, from the sources Debian's libgtest-dev ships.
set(KORVEL_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources")
function(korvel_windows_googletest)
  if(NOT EXISTS ${KORVEL_GOOGLETEST_SOURCES}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources in ${KORVEL_GOOGLETEST_SOURCES}: "
                        "run scripts/setup (libgtest-dev)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # GoogleTest's own sources are not ours to keep warnings-clean.
  add_compile_options(-w)
  # Its list names the targets GTest::gtest and GTest::gtest_main.
  add_subdirectory(${KORVEL_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

# Runs a Windows program of this build under Wine, in a prefix of the build's own
# (tests/support/windows_run); ctest runs the tests through it.
set(KORVEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(KORVEL_WINDOWS_RUN ${CMAKE_SOURCE_DIR}/tests/support/windows_run --prefix ${KORVEL_WINE_PREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEL_WINDOWS_RUN})

# What the Windows build builds, in dependency order: the command line's whole closure (every door
# of it has a Windows body; korvel_door_bodies() stops the configuration for one without), and the
# test areas whose sources need no system header, and the desktop program's back end (app/, but
# its window: no web view can be had here) with the tunnel's folder, whose QUIC endpoint refuses
# in words. The cryptographic primitives they compute are platform/cryptography/'s, on libgcrypt
# for Windows.
set(KORVEL_WINDOWS_FOLDERS core protocol release identity net tunnel node platform node_life client
    app)
set(KORVEL_WINDOWS_TEST_FOLDERS json codec frames files windows_program windows_app cryptography
    platform)
# A developer writing a folder's Windows bodies builds it before it joins the lists:
# -DKORVEL_WINDOWS_MORE_FOLDERS=core/files (and its tests' areas in ..._MORE_TEST_FOLDERS).
set(KORVEL_WINDOWS_MORE_FOLDERS "" CACHE STRING "More folders for the Windows build to build")
set(KORVEL_WINDOWS_MORE_TEST_FOLDERS "" CACHE STRING "More test areas for the Windows build")
list(APPEND KORVEL_WINDOWS_FOLDERS ${KORVEL_WINDOWS_MORE_FOLDERS})
list(APPEND KORVEL_WINDOWS_TEST_FOLDERS ${KORVEL_WINDOWS_MORE_TEST_FOLDERS})
