#pragma once

// What a repaint takes from the control text a node sends to restore a session's terminal
// state: the mode settings alone. Kept: DEC private modes and ANSI modes set or reset
// (ESC [ ? Pm h, ESC [ ? Pm l, ESC [ Pm h, ESC [ Pm l, numbers joined by ';') and the keypad's
// application and normal modes (ESC =, ESC >). Dropped, whole: every other sequence (operating
// system commands such as one that sets the clipboard or the window title, device control and
// the other strings, other control sequences, a reset) and every other byte, text and controls.
// One start of a kept sequence cut off at the text's end is kept, for the output that follows to
// finish.

#include <string>
#include <string_view>

namespace korvel {

std::string terminal_mode_settings(std::string_view control_text);

}  // namespace korvel
