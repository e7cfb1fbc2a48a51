#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/detail/end_requests_linux.h"
#include "platform/early_end_events.h"

namespace korvel::platform {
namespace {

// Set with the system call itself, the set a constant: nothing in the process is initialised yet
// (a sanitizer's interceptors and its shadow memory among it).
constexpr unsigned long kHeld = detail::held_from_the_start_bits();

[[gnu::no_sanitize("address", "undefined")]] void change_held(int how) {
  ::syscall(SYS_rt_sigprocmask, how, &kHeld, nullptr, sizeof kHeld);
}

[[gnu::no_sanitize("address", "undefined")]] void hold_from_the_start(int, char**, char**) {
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
