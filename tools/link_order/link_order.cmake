# korvel_message_code_link_order(<programs...>): each program's code starts with the functions that
# read and write node messages, side by side, busiest first (message_code.order, written by
# make_order.py). Only lld is given the order; with another linker the programs link as before.
set(KORVEL_MESSAGE_CODE_ORDER ${CMAKE_CURRENT_LIST_DIR}/message_code.order)

function(korvel_message_code_link_order)
  if(NOT KORVEL_HAVE_LLD)
    return()
  endif()
  foreach(program ${ARGN})
    if(TARGET ${program})
      # A name the program does not link (or no longer defines) is passed over; the check test
      # tells the second kind apart.
      target_link_options(${program} PRIVATE -Wl,--symbol-ordering-file=${KORVEL_MESSAGE_CODE_ORDER}
                          -Wl,--no-warn-symbol-ordering)
      set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${KORVEL_MESSAGE_CODE_ORDER})
    endif()
  endforeach()
endfunction()
