#pragma once

// A change to the terminal's modes (echo off at a secret prompt) that is given back on every end
// of the command: when it goes out of scope, and when a second signal ends the process at once.
// It is the one way the command line changes a terminal's modes.

namespace korvel::scope {

class EchoOff {
 public:
  // Turns echo off on standard input when `active` and it is a terminal. Nothing typed is
  // discarded: an answer typed or pasted right after the prompt appears must still be read.
  explicit EchoOff(bool active);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Gives back the modes saved by a live EchoOff, from a signal handler (async-signal-safe).
void restore_terminal_now();

}  // namespace korvel::scope
