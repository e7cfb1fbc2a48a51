#pragma once

// What a console's input holds, for the bodies that wait on it: its handle is signalled while
// input events wait, text or not (a mouse move, a focus change, a key's release), so a wait for
// text reads and drops the events before the first key press that gives text.

#include <windows.h>

namespace korvel::platform::detail {

// Whether `console` holds a key press that gives text now; the events before it that are no text
// are read and dropped, so that its handle is not signalled for them again. A failed look says
// yes: the read that follows names the failure.
inline bool console_has_text(HANDLE console) {
  constexpr DWORD kEventsAtOnce = 64;
  for (;;) {
    INPUT_RECORD events[kEventsAtOnce];
    DWORD count = 0;
    if (!::PeekConsoleInputW(console, events, kEventsAtOnce, &count)) return true;
    if (count == 0) return false;
    DWORD drop = 0;
    while (drop < count &&
           !(events[drop].EventType == KEY_EVENT && events[drop].Event.KeyEvent.bKeyDown &&
             events[drop].Event.KeyEvent.uChar.UnicodeChar != 0)) {
      ++drop;
    }
    if (drop == 0) return true;
    DWORD dropped = 0;
    if (!::ReadConsoleInputW(console, events, drop, &dropped) || drop < count) return true;
  }
}

// Whether `handle` is a console's: a character device whose console mode can be read (the null
// device is a character device too, and no console).
inline bool is_console_handle(HANDLE handle) {
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

}  // namespace korvel::platform::detail
