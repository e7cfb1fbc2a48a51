#pragma once

// The program's terminal: whether one of its standard streams is one, the console made ready for
// what the programs write to it, and what a command changes of it and gives back. The changes
// are the process's own (there is one terminal to give back), kept where a signal handler finds
// them: every call whose name ends in `_now` is safe in one.

#include <chrono>
#include <string_view>

#include "core/files/handle.h"

namespace korvel::platform {

enum class StandardStream { input, output, error };

bool is_terminal(StandardStream stream);
bool is_terminal(files::NativeHandle handle);
// Whether `stream` is a terminal that has hung up: its window closed, its other side gone. Such a
// terminal is the console closing (an end of the hang-up's status), never a reader gone. On Linux
// a hung-up terminal answers every query with EIO, where a pipe or a file answers ENOTTY.
bool terminal_hung_up(StandardStream stream);

// Which of this program's output streams show escapes (colours, cursor moves, a terminal's
// reset) written to them.
struct ConsoleEscapes {
  bool output = false;
  bool error = false;
};

// Makes the console of this program's standard output and error ready for escapes and UTF-8
// text: called once at the start, before anything is written. Where the console shows them only
// once asked (on Windows: virtual-terminal processing switched on for each console stream, and
// UTF-8 as the console's output code page), it is asked here; on Linux there is nothing to
// switch. The answer says to which streams escapes may be written: a stream that is a terminal
// (a console that took the switch), never a pipe or a file.
ConsoleEscapes prepare_console();
// Gives back what prepare_console changed of the console (its streams' modes and its output
// code page), which outlive the program: at its orderly end by itself, and here for an end at
// once (a second interrupt, an end past its grace, a command that ends the process itself).
// Safe in a signal handler; on Linux there is nothing to give back.
void give_console_back_now();

// ---- the echo of standard input ----

// Saves the terminal's modes, then turns its echo off; nothing typed is discarded, so an answer
// typed or pasted right after the prompt appears is still read. False, with nothing saved, when
// standard input is no terminal or the change failed.
bool turn_input_echo_off();
// Gives back the modes saved and forgets them, and drops what was typed and not read yet (as
// discard_typed_input_now): what was typed blind, a secret's rest or a half-typed one, is never
// left for the shell or for a question that shows what it reads.
void give_back_input_echo();
// Gives back the modes saved, if any, and keeps them, dropping what was typed and not read as
// give_back_input_echo does: for an end at once, and for a stop of the program
// (turn_input_echo_off_again_now makes the change again after it). Given back even while the
// program is not in the terminal's foreground: the change was the program's; the input is
// dropped only in the foreground.
void give_back_input_echo_now();
// Turns the echo off again, as turn_input_echo_off left it, when a change is live and the
// program is in the terminal's foreground (one continued in the background leaves the terminal
// to its foreground, and makes the change once it is brought to the foreground and continued).
void turn_input_echo_off_again_now();

// ---- what the terminal holds ----

// Whether this program is in the foreground of the terminal of one of its standard streams (what
// is typed there is for it); false where the stream is no terminal.
bool in_foreground_now(StandardStream stream);
// Drops what was typed at the terminal of standard input and not read yet, when the program is in
// its foreground (what a program in the background would drop is its foreground's).
void discard_typed_input_now();
// Writes `bytes` (a few escapes) to standard output at once, past any buffer of the program's,
// giving up at `within` when the terminal takes nothing (one held by flow control). Written
// even while the program is in the background.
void write_output_now(std::string_view bytes,
                      std::chrono::milliseconds within = std::chrono::milliseconds(250));

// ---- the terminal's stop and continue ----

// What runs when the terminal stops the program (Ctrl+Z; on Linux SIGTSTP), before it stops,
// and when it is continued (`fg`, `bg`; on Linux SIGCONT, also after a stop no handler sees), in
// the handler: only what is safe there.
struct TerminalPauseSteps {
  void (*before_stop)() = nullptr;
  void (*after_continue)() = nullptr;
};
// Catches the stop and the continue with `steps` until release_terminal_pauses: the program
// still stops as it would have (the stop's default action, once `before_stop` ran) and
// `after_continue` runs once it goes on. A stop the program was started with ignored stays
// ignored. Where a terminal stops no program (Windows), nothing is caught.
void catch_terminal_pauses(const TerminalPauseSteps& steps);
// Gives the stop and the continue their default actions back.
void release_terminal_pauses();

}  // namespace korvel::platform
