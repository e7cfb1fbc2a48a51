#pragma once

// The Linux body's requests to end (end_events.h's every_end_request()), as a constant of its own
// so that the program's first instruction (early_end_events_linux.cpp) holds them with nothing
// computed at run time.
//
// SIGALRM, SIGVTALRM and SIGPROF are the timers' signals, which nothing in the program arms;
// SIGIO a descriptor's owner's, which nothing sets; SIGPWR the power's; SIGSTKFLT no system call
// sends. Left as they are: SIGXCPU, with which the web engine watches the processor time of its
// processes (its handler is set in the program too once the engine starts); SIGXFSZ, a write's own
// answer past the limit of a file's size; the realtime signals, the libraries' (glibc's own, the
// web engine's collector's).

#include <csignal>

namespace korvel::platform::detail {

inline constexpr int kEveryEndRequest[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                           SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                           SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// The kernel's signal set of them.
constexpr unsigned long every_end_request_bits() {
  unsigned long set = 0;
  for (const int event : kEveryEndRequest) set |= 1UL << (event - 1);
  return set;
}

}  // namespace korvel::platform::detail
