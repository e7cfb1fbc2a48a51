#pragma once

// The program's end events: the system's requests from outside to end this program, and a closed
// output taken as no reason to end. On Linux the requests are the signals SIGINT (an interrupt at
// the terminal), SIGTERM (a request to end) and SIGHUP (the terminal closed, the session ended); a
// closed output is SIGPIPE, caught with no action, so that a write to a reader that went away
// fails instead and a program started from here begins with the default action again.
//
// What runs for an event runs where the system hands the event over (a signal handler on Linux, a
// thread of the system's on Windows): only work that is safe there runs in it (atomics, a
// SignalSafePipe's put, std::_Exit).

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

// The events by number. The numbers are their signals' (the same on every POSIX system), and a
// program that ends for one says so in its status (end_event_status), as shells expect.
inline constexpr int kInterruptEvent = 2;
inline constexpr int kEndRequestEvent = 15;
inline constexpr int kHangUpEvent = 1;
inline constexpr int kEndEvents[] = {kInterruptEvent, kEndRequestEvent, kHangUpEvent};
// The number a closed output would end a program with, had it not been taken as a failed write.
inline constexpr int kClosedOutputEvent = 13;
constexpr int end_event_status(int event) {
  return 128 + event;
}

using EndEventHandler = void (*)(int event);

struct EndEventHandling {
  EndEventHandler handler = nullptr;
  // An event the program was started with ignored (nohup, a background job of a script) stays
  // ignored.
  bool keep_ignored = false;
  // A blocking call the event interrupts returns, so that its loop looks at the end before it
  // goes on; otherwise the call goes on.
  bool interrupt_calls = false;
  // The other end events wait while the handler runs for one.
  bool one_at_a_time = false;
};

// Catches `event` with `how`: true once caught, false when it stays ignored.
Result<bool, files::SystemError> catch_end_event(int event, const EndEventHandling& how);
// Gives `event` its default action back, unless it is ignored.
void release_end_event(int event);
// A closed output as no reason to end: a write to it fails instead.
Status<files::SystemError> take_closed_output_as_failed_write();
// Holds the end events back on the calling thread and on every thread it starts after: only a
// thread that takes them itself (a watch, a body's own thread) gets them.
Status<files::SystemError> hold_end_events_on_this_thread();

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
