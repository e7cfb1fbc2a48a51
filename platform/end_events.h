#pragma once

// The program's end events: the system's requests from outside to end this program, and a closed
// output taken as no reason to end. What each body takes as them:
// - Linux: the signals SIGINT (an interrupt at the terminal), SIGTERM (a request to end) and
//   SIGHUP (the terminal closed, the session ended), and SIGQUIT (the terminal's quit, Ctrl+\)
//   for a program that takes it as an end too; a closed output is SIGPIPE, caught with no
//   action, so that a write to a reader that went away fails instead and a program started from
//   here begins with the default action again.
// - Windows: a console control handler's events, Ctrl+C and Ctrl+Break as kInterruptEvent, the
//   console closed as kHangUpEvent, the log-off and the shut-down as kEndRequestEvent; and, for a
//   program with windows, the session's end: a hidden top-level window of the body's own (on a
//   thread of its own; a message-only window is not told) answers WM_QUERYENDSESSION with yes and
//   hands WM_ENDSESSION as kEndRequestEvent (that window comes with the desktop program's Windows
//   build; until then the body takes the console's events alone). There is no quit there
//   (Ctrl+Break is the interrupt): kQuitEvent is never handed over. A write to a pipe whose reader
//   went away fails there already: a closed output needs nothing.
//
// What runs for an event runs where the system hands the event over (a signal handler on Linux; on
// Windows a thread the system starts for the console's handler, or the body's window thread):
// only work that is safe in a signal handler runs in it (atomics, a SignalSafePipe's put,
// std::_Exit), so that the same handler is right for both.
//
// Windows ends the process once a console handler returns from the console's close, the log-off
// or the shut-down, and the session once the window procedure returns from WM_ENDSESSION. So a
// Windows body, once `handler` returned for such an event, does not return itself: it waits
// there, and the process ends by its own orderly end (the program's return from main) or by what
// its owner set for an end that takes too long (EndEventWatch's `overdue`, the desktop's end
// deadline), which the system bounds in turn (about 5 s for a console's close). For Ctrl+C and
// Ctrl+Break it returns at once, telling the system the event was taken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

// The events by number. The numbers are their signals' (the same on every POSIX system), and a
// program that ends for one says so in its status (end_event_status): on Linux as shells expect
// of a program a signal ended. On Windows the same status is deliberate: no shell there reads a
// status as a signal, and a program the system ended at Ctrl+C would end with its own code
// (STATUS_CONTROL_C_EXIT, 0xC000013A); the programs end themselves with 128 + N there too, so
// that a script or an agent that runs them reads one table of statuses on both systems (the
// README's).
inline constexpr int kInterruptEvent = 2;
inline constexpr int kEndRequestEvent = 15;
inline constexpr int kHangUpEvent = 1;
inline constexpr int kEndEvents[] = {kInterruptEvent, kEndRequestEvent, kHangUpEvent};
// The terminal's quit (Ctrl+\): not one of kEndEvents, which both programs take; a program that
// takes it as an end too catches it itself (its default action ends a program at once and dumps
// its memory).
inline constexpr int kQuitEvent = 3;
// Every request to end from outside that a program may take as its orderly end: the end events,
// the quit, and on Linux each other signal whose default action ends a program and that comes
// from outside it, since nothing in it sends or arms them (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGIO, SIGPWR, SIGSTKFLT; docs/window.md says why each, and why not SIGXCPU). Windows
// has the end events and the quit alone.
std::span<const int> every_end_request();
// The signal a library of the program is given for its own use, held back from the start with the
// requests to end until the program catches it (Linux: SIGRTMIN + 4, the web engine's, named to it
// in JSC_SIGNAL_FOR_GC, and no request to end of every_end_request()'s); none on Windows. A
// program that loads no such library takes it as a request to end as the others.
std::optional<int> library_signal();
// The signal the kernel sends once the account's processor time limit (ulimit -t) is spent and
// again each second until its hard limit kills the process (Linux: SIGXCPU); none on Windows. A
// program that loads no web engine (which watches it itself) takes it as a request to end.
std::optional<int> cpu_time_limit_event();
// The number a closed output would end a program with, had it not been taken as a failed write
// (on Windows, where a closed output is a failed write already, the status of a command whose
// reader went away is the Linux one, for the same table).
inline constexpr int kClosedOutputEvent = 13;
constexpr int end_event_status(int event) {
  return 128 + event;
}

using EndEventHandler = void (*)(int event);

struct EndEventHandling {
  EndEventHandler handler = nullptr;
  // An event the program was started with ignored (nohup, a background job of a script) stays
  // ignored. On Windows only Ctrl+C can be started ignored (the flag a process group's start
  // sets, which children inherit); the other events are caught.
  bool keep_ignored = false;
  // On Linux, a blocking call the event interrupts returns (EINTR), so that its loop looks at the
  // end before it goes on; otherwise the call goes on. Windows interrupts no call: there a call
  // ends only through the stop it watches. So what a caller may rely on, on either system, is
  // that the handler runs at once on a thread of its own or the one it interrupts, and that a
  // wait or read or write given the stop the handler sets (a SignalSafePipe's token) gives up;
  // the interruption itself is the Linux body's, never counted on to end a call.
  bool interrupt_calls = false;
  // The other requests to end (every_end_request(), library_signal(), cpu_time_limit_event())
  // wait while the handler runs for one. A Windows body, whose console handler may run on several
  // of the system's threads at once, runs them one at a time behind a lock of its own.
  bool one_at_a_time = false;
};
// Catches `event` with `how`: true once caught, false when it stays ignored.
Result<bool, files::SystemError> catch_end_event(int event, const EndEventHandling& how);
// Gives `event` its default action back, unless it is ignored.
void release_end_event(int event);
// Gives `event` its default action back while `handler` has it, not once another took it over.
void release_end_event_held_by(int event, EndEventHandler handler);
// A closed output as no reason to end: a write to it fails instead (on Windows it does already).
Status<files::SystemError> take_closed_output_as_failed_write();
// Puts `from_outside` in front of the handler the process has for `event` now, a signal a
// library sends its own threads (the web engine's script runtime suspends its threads with one):
// an `event` this process sent itself (to a thread, or queued, by its own id) goes on to that
// handler with its information and context as they came; one sent from outside (another process's
// kill) is a request to end, given to `from_outside`. Once only for each event, for the rest of
// the process. False when there is no handler there to keep (the library has set none yet).
// Windows has no such signals: its body puts nothing anywhere.
Result<bool, files::SystemError> take_from_outside_in_front(int event,
                                                            EndEventHandler from_outside);
// The signals of a fault or a failed check (Linux: SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGSYS and
// SIGXFSZ, SIGSEGV, SIGBUS): each one sent from outside the process (a kill, a tgkill or a
// sigqueue of another process) is a request to end, given to `from_outside`; each one the
// process met (the kernel's) or sent itself (an abort, a raise) goes to the handler that was
// there before (a sanitizer's), else keeps its own action, the fault's information with it. For
// the rest of the process; a library that sets its own later (the web engine's for SIGSEGV and
// SIGBUS) takes those. One the program was started with ignored stays ignored. Windows has no
// such signals: its body takes nothing.
std::span<const int> faults_taken_from_outside();
Status<files::SystemError> take_faults_from_outside(EndEventHandler from_outside);
// What ends the process for one of those signals that it met or sent itself, in place of its own
// action, from here on (the faults' handling taken first, take_faults_from_outside): `end` gets
// the signal's number and whether the main thread met it, on the thread that met it, which may be
// any thread (a library's, in whatever lock of its own that thread holds); it may make only the
// calls that are safe in a signal's handler and does not return (it ends the process with
// _exit). A fault the kernel met where an instruction failed goes to the handler behind first
// when there is one that reports it (a sanitizer's), as before. The main thread is given an
// alternate signal stack, so that a stack that overflowed there is met too; the threads a library
// starts have none of theirs, and meet a fault on their own stack. Once for the process; Windows
// has no such signals: its body takes nothing.
using MetFaultEnd = void (*)(int event, bool on_main_thread);
Status<files::SystemError> end_met_faults_with(MetFaultEnd end);
// What such an end may use, each safe in a signal's handler: the signal's name and what it
// means ("SIGABRT (an abort)"; empty for another); `parts` written to standard error as one
// line, in one write; the count of the process's open descriptors among the first `up_to`
// numbers; the process's end with `status`, at once, nothing else run.
std::string_view fault_signal_words(int event) noexcept;
void write_at_fault(std::span<const std::string_view> parts) noexcept;
std::size_t open_descriptors_at_fault(std::size_t up_to) noexcept;
[[noreturn]] void end_at_fault(int status) noexcept;

// The limits the account holds this process to that a library may meet (the soft ones; none
// where there is no limit): the bytes of its address space, its open files, and the processes
// and threads of the account (only where the account is held to that one: the system's own
// account is not), the bytes of its data segment (its heap and every private writable mapping,
// the threads' stacks among them). Windows holds a process to none of these: its body gives none.
struct AccountLimits {
  std::optional<std::uint64_t> address_space_bytes;
  std::optional<std::uint64_t> open_files;
  std::optional<std::uint64_t> processes;
  std::optional<std::uint64_t> data_segment_bytes;
};
AccountLimits account_limits();
// Holds `events` back on the calling thread and on every thread it starts after: only a thread
// that takes them itself (a watch, a body's own thread) gets them. Release lets them through on
// the calling thread again, and one that waited is handed over then. Windows hands them to
// threads of its own alone, so its body holds nothing back.
Status<files::SystemError> hold_on_this_thread(std::span<const int> events);
Status<files::SystemError> release_on_this_thread(std::span<const int> events);

// A pipe an event's handler may write to without waiting: the bytes put wait for one reader.
// Its token is ready while a put byte waits, so a pipe never taken from is a stop that stays set.
// What it is made of is its body's: the system's handles are made, held and closed there. One
// moved from puts nothing, takes nothing and never stops a wait.
class SignalSafePipe {
 public:
  static Result<SignalSafePipe, files::SystemError> open();
  SignalSafePipe(SignalSafePipe&&) noexcept;
  SignalSafePipe& operator=(SignalSafePipe&&) noexcept;
  ~SignalSafePipe();

  // Safe in an event's handler; never waits: a pipe too full to take it has bytes enough to wake
  // its reader already.
  void put(unsigned char byte) const noexcept;
  // Waits for bytes and gives how many it took into `into`; 0 once no writer is left.
  Result<std::size_t, files::SystemError> take(std::span<unsigned char> into) const;
  files::StopToken token() const;

  class Ends;

 private:
  explicit SignalSafePipe(std::unique_ptr<Ends> ends);
  std::unique_ptr<Ends> ends_;
};

// A thread of its own for the end events that no other thread takes: a thread held in the kernel
// (a request to a file system that stopped reading) never runs a handler, yet the system may hand
// it the event. The watch holds the events back on its own thread, so the others get them while
// they can; one that waits `settle` with no thread taking it is taken by the watch and given to
// `steps.take` there. Once `steps.ending()` says the end began, `steps.overdue` (which does not
// return) runs past `grace`. Only the system that hands an event to a held thread needs it: a
// body for another system may watch nothing.
class EndEventWatch {
 public:
  struct Steps {
    EndEventHandler take = nullptr;
    bool (*ending)() = nullptr;
    void (*overdue)() = nullptr;
  };
  static Result<std::unique_ptr<EndEventWatch>> start(std::span<const int> events,
                                                      std::chrono::milliseconds settle,
                                                      std::chrono::milliseconds grace, Steps steps);
  // The stop, then the join.
  ~EndEventWatch();
  EndEventWatch(const EndEventWatch&) = delete;
  EndEventWatch& operator=(const EndEventWatch&) = delete;

  // Safe in an event's handler: the watch looks at `steps.ending()` again.
  void wake() const noexcept;

  class Body;

 private:
  explicit EndEventWatch(std::unique_ptr<Body> body);
  std::unique_ptr<Body> body_;
};

}  // namespace korvel::platform
