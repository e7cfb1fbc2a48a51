#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/early_end_events.h"
#include "platform/end_events.h"

namespace korvel::platform {
namespace {

// The kernel's own signal set, built and set with no call of the C library's but the system call
// itself: nothing in the process is initialised yet (a sanitizer's interceptors among it).
unsigned long held_set() {
  unsigned long set = 0;
  for (const int event : every_end_request()) set |= 1UL << (event - 1);
  return set;
}

void change_held(int how) {
  const unsigned long set = held_set();
  ::syscall(SYS_rt_sigprocmask, how, &set, nullptr, sizeof set);
}

void hold_from_the_start(int, char**, char**) {
  change_held(SIG_BLOCK);
}

}  // namespace

// Run by the loader before any library's initializer: entries of this section are the
// executable's alone.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kHoldEndRequestsFromTheStart)(int, char**,
                                                         char**) = &hold_from_the_start;

void give_back_held_end_requests() {
  change_held(SIG_UNBLOCK);
}

}  // namespace korvel::platform
