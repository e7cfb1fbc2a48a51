#pragma once

// The changes a command makes to the user's terminal, each owned by the scope that makes it and
// given back on every end of the command: when it goes out of scope, and when a second signal
// ends the process at once (restore_terminal_now). While one lives, the terminal's stop (Ctrl+Z)
// gives them back before the program stops, and its continue (`fg`) makes them again, so that
// the shell the user is back at has its terminal as it was, and the command finds its own again.
// They are the one way the command line changes a terminal.
//
// Two kinds: the echo turned off at a secret prompt (EchoOff), and what a stream of a session's
// output does to the terminal it writes to (StreamTerminal): the modes the session's output turns
// on, undone at the stream's end, and the keys typed while it streamed (a read-only stream reads
// none of them), dropped then so that nothing meant for the session runs in the user's shell.

#include <string_view>

#include "core/text/terminal_modes_seen.h"

namespace korvel::scope {

class EchoOff {
 public:
  // Turns echo off on standard input when `active` and it is a terminal. Nothing typed is
  // discarded: an answer typed or pasted right after the prompt appears must still be read. At
  // the end, and at a stop, what was typed and not read is dropped with the echo's return (in the
  // terminal's foreground only), so that none of it reaches the shell or a later question.
  explicit EchoOff(bool active);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// The user's terminal while a stream writes a session's output to standard output. At its end
// (and at a stop, made again at the continue) the modes the output turned on and left on are
// undone, only those, written past the output's buffer (which a signal has closed by then), and
// what was typed at standard input and not read is dropped.
class StreamTerminal {
 public:
  // `output`: standard output is a terminal that shows escapes, which the stream's writes go to;
  // `input`: standard input is a terminal.
  StreamTerminal(bool output, bool input);
  ~StreamTerminal();
  StreamTerminal(const StreamTerminal&) = delete;
  StreamTerminal& operator=(const StreamTerminal&) = delete;

  // Around each write to standard output: `writing` with the bytes before they are written,
  // `written` once they were flushed. A mode counts as on from its `writing`, and as off from the
  // `written` of the bytes that turn it off, so that a stop between the two undoes every mode
  // that may be on.
  void writing(std::string_view bytes);
  void written();
  // The modes the output has turned on and left on so far.
  TerminalModeSet changed() const { return seen_.changed(); }

 private:
  bool output_ = false;
  bool input_ = false;
  TerminalModesSeen seen_;
};

// Gives back every change live, and what the program's start changed of the console (on
// Windows: its modes and output code page), for an end that skips the orderly one: from a
// signal handler (async-signal-safe), or before the process ends itself at once.
void restore_terminal_now();

}  // namespace korvel::scope
