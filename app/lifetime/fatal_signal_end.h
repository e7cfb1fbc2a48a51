#pragma once

// The window's end for a fault or a failed check met inside the program: an abort, a failed
// assertion, a trap or a memory fault, in its own code or in the web engine's, the toolkit's or
// GLib's, on any thread (the engine's and GLib's too), from the window's start to its end. Under
// an account's limits (an address space below what the engine's script runtime reserves, too few
// descriptors or processes for another of its processes) the engine and GLib end the program with
// SIGABRT, SIGTRAP or SIGILL; their fatal messages have an end of their own
// (app/shell/gtk/engine_failures.h), this is the end of everything else.
//
// The end says, in one line on standard error, which signal ended the window, on which thread,
// at which moment (before the engine loaded, while it loaded, while it ran, as the program
// ended), and the account's limits that are near (the address space, the open files, the
// processes, read before the engine starts); saves nothing further, since every store is
// replaced whole as it is saved, so none is left half written; leaves what the run made (its
// sockets, the engine's folder) for the next start to remove, as a killed run's; and ends with
// kEngineFailedStatus. All of it with the calls that are safe in a signal's handler: the words
// are made before, in buffers of their own, and only put together there.
//
// One that another process sends (a kill) stays a request to end (platform/end_events.h); the
// engine's own processes end by their own rules, not by this one.

#include "core/result/result.h"

namespace korvel::app {

class FatalSignalEnd {
 public:
  // The moments the words name.
  enum class Moment { window_start, engine_load, engine_run, program_end };

  // From here on, for the rest of the process: the limits are read now. Once; a second take is
  // refused.
  static Status<> take();
  // The moment now; from the window's start on, the limits are read again as the engine's load
  // begins.
  static void at(Moment moment);
};

}  // namespace korvel::app
