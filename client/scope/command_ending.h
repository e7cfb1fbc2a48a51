#pragma once

// What the whole process knows of its command's end, reachable from a signal handler: every
// request to end that comes from outside (platform/end_events.h's every_end_request(): SIGINT,
// SIGTERM, SIGHUP, the terminal's quit SIGQUIT, Ctrl+\, and on Linux each other signal whose
// default action ends a program and that nothing in this one sends or arms, SIGUSR1, SIGUSR2,
// the timers', SIGIO, SIGPWR, SIGSTKFLT and the realtime ones, the one a library of the desktop's
// is given included, as no library here takes it) is caught, and the first of them marks the
// command as ending, as SIGTERM does; so is the signal of a fault or a failed check that another
// process sends (end_events.h's take_faults_from_outside(): SIGSEGV, SIGABRT, SIGTRAP ... from a
// kill, a tgkill or a sigqueue of another process), while one the program meets or raises itself
// keeps its own action. A stop then stays ready, so that every blocking read, write or pause that
// watches it gives up at once. A second signal while the first is handled ends the process at
// once, after giving the terminal back the mode a command changed (terminal_mode.h) and removing
// the partial files a command registered (partial_file.h).
//
// A handler alone is not enough: the kernel hands a signal sent to the process to its main thread
// even while that thread waits in a call that only a fatal signal ends (a request to a FUSE server
// that stopped reading), and there the handler never runs. So a watchdog thread of its own, the
// only one that blocks the ending signals, takes any of them that no other thread took within
// kSignalSettle (a thread that runs takes its signal at once, and the blocking call the signal
// interrupts returns as before), and runs the handler's steps on it. Once a signal has ended the
// command, the orderly end has kEndingGrace; then the watchdog ends the process as a second
// signal does, with the first signal's status. The other way, every thread blocking the signals
// and one taking them with sigwaitinfo, was not taken: a signal would no longer interrupt the
// main thread's blocking calls, and every program started from here would have to be given back
// the mask it had before.
//
// The account's processor time limit spent (SIGXCPU, end_events.h's cpu_time_limit_event()) ends
// a command as those do, with its own status, once "korvel: the account's CPU time limit was
// reached (ulimit -t); ending" is on standard error; the kernel sends it again each second of
// processor time, and an arrival after the first, or once the end began, is no second signal.
//
// The program installs it once, before its command starts; a signal before that is caught too. A
// signal the program was started with ignored (nohup, a background job of a script) stays ignored.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/end_events.h"

namespace korvel::scope {

// How long a signal sent to the process may wait for a thread to take it before the watchdog
// takes it, and how long the orderly end is given once a signal ended the command.
inline constexpr std::chrono::milliseconds kSignalSettle{250};
inline constexpr std::chrono::milliseconds kEndingGrace{1000};

// The signals that end a command, but a fault's and the processor time limit's: every request to
// end and the library's signal (on Windows the end events and the quit); and the status each ends
// with, 128 + N.
std::vector<int> ending_signals();
constexpr int signal_status(int signal) {
  return platform::end_event_status(signal);
}

// Catches the ending signals for as long as it lives (the program's one), and SIGPIPE, so that a
// reader that went away shows as a write that fails; owns the watchdog thread, stopped and joined
// before the handlers are given back. The faults' signals from outside are taken for the rest of
// the process (their handling passes one the program met on to its own action).
class CommandEnding {
 public:
  static Result<CommandEnding> install();
  ~CommandEnding();
  CommandEnding(CommandEnding&& other) noexcept;
  CommandEnding& operator=(CommandEnding&&) = delete;
  CommandEnding(const CommandEnding&) = delete;
  CommandEnding& operator=(const CommandEnding&) = delete;

 private:
  CommandEnding();
  bool installed_ = false;
  // The ending signals caught, given back at the end.
  std::vector<int> caught_;
  std::unique_ptr<platform::EndEventWatch> watchdog_;
};

// The first ending signal caught, if any.
std::optional<int> ending_signal();
// Marks the command as ending for a reason of its own (its output failed): the stop becomes ready
// as for a signal. Safe to call more than once, and from a signal handler.
void mark_ending();
// Ready once the command is ending; one that never stops before CommandEnding::install.
files::StopToken ending_stop();
// Whether the command is ending (a signal, or mark_ending).
bool command_is_ending();

// The text a blocking wait fails with when the command is ending.
inline constexpr const char* kEndingText = "the command is ending";

// Waits until `input` has input (ready) or the command is ending, given up at `until`: for an
// input its writer should have given at once. Any other failure of the wait is the system's
// reason.
enum class InputWait { ready, ending, timed_out };
Result<InputWait> wait_for_input_until(files::NativeHandle input,
                                       std::chrono::steady_clock::time_point until);
// A pause between the tries of a blocking loop: `Unit` when it passed, the ending text when the
// command ended first.
Status<> pause_blocking(std::chrono::milliseconds pause);

}  // namespace korvel::scope
