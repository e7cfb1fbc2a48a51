#pragma once

// The echo of what is typed at the terminal of this program's standard input: turned off for a
// secret and given back, also from an end event's handler when the program ends at once. The
// modes saved are the process's own (there is one terminal to give back), kept where a handler
// finds them.

namespace korvel::platform {

// Saves the terminal's modes, then turns its echo off; nothing typed is discarded, so an answer
// typed or pasted right after the prompt appears is still read. False, with nothing saved, when
// standard input is no terminal or the change failed.
bool turn_input_echo_off();
// Gives back the modes saved and forgets them.
void give_back_input_echo();
// Gives back the modes saved, if any; safe in an end event's handler.
void give_back_input_echo_now();

}  // namespace korvel::platform
