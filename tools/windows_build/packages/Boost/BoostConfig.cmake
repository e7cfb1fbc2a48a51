# Boost for a Windows build: its headers alone (windows_build.cmake stages them); Asio calls
# Winsock.
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${KORVEL_WINDOWS_HEADERS}
                        INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
