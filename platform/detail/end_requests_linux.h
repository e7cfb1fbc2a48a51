#pragma once

// The Linux body's requests to end (end_events.h's every_end_request()), as a constant of its own
// so that the program's first instruction (early_end_events_linux.cpp) holds them with nothing
// computed at run time.
//
// SIGALRM, SIGVTALRM and SIGPROF are the timers' signals, which nothing in the program arms;
// SIGIO a descriptor's owner's, which nothing sets; SIGPWR the power's; SIGSTKFLT no system call
// sends; the realtime signals from SIGRTMIN (the C library keeps the two below it for itself) to
// SIGRTMAX, which nothing in the program sends or waits for, but the one the web engine is given
// for its own (kLibrarySignal). Left as they are: SIGXCPU, with which the web engine watches the
// processor time of its processes (its handler is set in the program too once the engine starts;
// a program that loads no engine takes it by end_events.h's cpu_time_limit_event());
// SIGXFSZ, a write's own answer past the limit of a file's size.

#include <array>
#include <csignal>

namespace korvel::platform::detail {

// The realtime signals as the kernel numbers them, and the C library's first one.
inline constexpr int kFirstRealtime = 34;
inline constexpr int kLastRealtime = 64;
// SIGRTMIN + 4: the signal the web engine is given to suspend its own threads with
// (JSC_SIGNAL_FOR_GC), above the first realtime signals, which a library may take for its timers.
inline constexpr int kLibrarySignal = kFirstRealtime + 4;

inline constexpr int kOtherEndRequests[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                            SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                            SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

inline constexpr auto kEveryEndRequest = [] {
  std::array<int, std::size(kOtherEndRequests) + kLastRealtime - kFirstRealtime> all{};
  std::size_t at = 0;
  for (const int event : kOtherEndRequests) all[at++] = event;
  for (int event = kFirstRealtime; event <= kLastRealtime; ++event) {
    if (event != kLibrarySignal) all[at++] = event;
  }
  return all;
}();

// The kernel's signal set of them; with the library's signal too, which the program holds back
// from its start until it is caught.
constexpr unsigned long every_end_request_bits() {
  unsigned long set = 0;
  for (const int event : kEveryEndRequest) set |= 1UL << (event - 1);
  return set;
}
constexpr unsigned long held_from_the_start_bits() {
  return every_end_request_bits() | 1UL << (kLibrarySignal - 1);
}

}  // namespace korvel::platform::detail
